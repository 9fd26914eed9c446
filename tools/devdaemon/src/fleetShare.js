// @ts-check
// "fleet.capability.share": a fleet member writes its Claude permission lists, environment names,
// user skills, installed plugins, user hooks (as plugins) and Claude user MCP servers into the fleet record as "cap.*" fields, checked the way a
// daemon checks them: only rules and names this machine's settings hold, the list limits, the
// reserved names, the members named, the field count and byte caps, and a newer write winning.
// Values carry `shared_from` (this daemon) and `shared_by` (the device). A batch with `check` true answers what each item would carry and stores nothing.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { RequestError } from './control.js';
import { pluginFolder, userScope, userSkillFolder } from './extensions.js';
import { holdContent } from './fleetContent.js';
import { SETTINGS_SINCE, takesSettings } from './fleetCapSettings.js';
import { factsOf, hookItem } from './hookShare.js';
import { claudeUserEntries } from './mcpConfig.js';
import { fleetMark, pushMark } from './prefs.js';
import { canonicalJson, fleetValueCap, fleetWins, MAX_FLEET_FIELDS } from './records.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {import('./prefs.js').FleetRecord} FleetRecord
 * @typedef {{ path: string, bytes: Buffer, exec: boolean }} SharedFile
 */

export const SETTINGS_LISTS = ['deny', 'ask', 'allow', 'env'];
export const MAX_RULES = 200;
export const MAX_RULE_CHARS = 512;
export const MAX_ENV_NAMES = 64;
export const MAX_BATCH_ITEMS = 384;
/** The record's budget for shared tools (live "cap.mcp.", "cap.skill." and "cap.plugin." fields). */
export const CAP_BUDGET = { fields: 384, bytes: 262_144 };

const CONTROL = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;
const FIELD_NAME = /^[a-z0-9-]{1,64}$/;
const MACHINE_ID = /^m_[0-9a-f]{32}$/;
const MCP_NAME = /^[A-Za-z0-9_-]{1,64}$/;

/** Names the daemon and the Claude login set for each session, never shared. @param {string} name */
export const reservedEnvName = (name) =>
  /^(?:TARVO_|ANTHROPIC_)/i.test(name) || name === 'CLAUDE_CODE_OAUTH_TOKEN' || name === 'CLAUDE_CONFIG_DIR';

/** @param {unknown} value @returns {value is Record<string, any>} */
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** @param {string} message @param {string} field */
const bad = (message, field) => new RequestError('bad_request', message, { field });

/** @param {DaemonContext} ctx */
function fleetOf(ctx) {
  if (ctx.fleet === null) throw new RequestError('invalid_state', 'this machine is in no fleet', { reason: 'not_in_fleet' });
  return ctx.fleet;
}

/** The live members the record lists (not asks, not tombstones). @param {FleetRecord} fleet */
function memberIds(fleet) {
  return Object.keys(fleet.fields)
    .filter((f) => f.startsWith('member.'))
    .filter((f) => {
      const value = fleet.fields[f]?.value;
      return isObject(value) && (value.asking === undefined || value.asking === false);
    })
    .map((f) => f.slice(7));
}

/** "all" or a list of the fleet's members, each once. @param {unknown} raw @param {FleetRecord} fleet */
function machinesOf(raw, fleet) {
  if (raw === 'all') return 'all';
  if (!Array.isArray(raw) || raw.length === 0) throw bad('machines must be "all" or a list of member machine ids', 'machines');
  const members = memberIds(fleet);
  for (const id of raw) {
    if (typeof id !== 'string' || !MACHINE_ID.test(id)) throw bad('machines must be "all" or a list of member machine ids', 'machines');
    if (!members.includes(id)) throw bad(`${id} is not a member of this fleet`, 'machines');
  }
  if (new Set(raw).size !== raw.length) throw bad('a machine is named twice', 'machines');
  return [...raw];
}

/** Who shared a field: this daemon's machine id and the sharing device's name. @param {DaemonContext} ctx @param {Connection} conn */
const sharer = (ctx, conn) => ({ shared_from: ctx.machineId, shared_by: conn.device });

/** The rules (or names) this machine's user and local settings hold for a list, each once. @param {DaemonContext} ctx @param {string} list */
export function localItems(ctx, list) {
  const scope = userScope(ctx);
  if (list === 'env') return [...new Set(scope.env_names ?? [])];
  const perms = /** @type {Record<string, string[] | undefined>} */ (scope.permissions ?? {});
  return [...new Set([...(perms[list] ?? []), ...(perms[`local_${list}`] ?? [])])];
}

/** The value a settings share writes, after every check. @param {DaemonContext} ctx @param {Record<string, unknown>} params @param {FleetRecord} fleet */
function settingsValue(ctx, conn, params, fleet) {
  const list = params.name;
  if (typeof list !== 'string' || !SETTINGS_LISTS.includes(list)) throw bad('name must be "deny", "ask", "allow" or "env"', 'name');
  const key = list === 'env' ? 'names' : 'rules';
  const items = params[key];
  if (!Array.isArray(items) || items.length === 0 || items.some((i) => typeof i !== 'string')) throw bad(`${key} must be a list of texts`, key);
  if (new Set(items).size !== items.length) throw bad(`a ${key === 'names' ? 'name' : 'rule'} is listed twice`, key);
  const held = localItems(ctx, list);
  const missing = items.find((i) => !held.includes(i));
  if (missing !== undefined) throw bad(`${JSON.stringify(missing)} is not in this machine's Claude settings`, key);
  if (list === 'env') {
    if (items.length > MAX_ENV_NAMES) throw bad(`at most ${MAX_ENV_NAMES} names are shared`, key);
    const reserved = items.find(reservedEnvName);
    if (reserved !== undefined) throw bad(`${reserved} is set by the daemon or the Claude login and never shared`, key);
  } else {
    if (items.length > MAX_RULES) throw bad(`at most ${MAX_RULES} rules are shared in a list`, key);
    const wrong = items.find((r) => [...r].length > MAX_RULE_CHARS || CONTROL.test(r) || r.length === 0);
    if (wrong !== undefined) throw bad(`a rule is empty, longer than ${MAX_RULE_CHARS} characters or holds control characters`, key);
  }
  const machines = machinesOf(params.machines, fleet);
  return { field: `cap.settings.${list}`, value: { [key]: [...items], machines, ...sharer(ctx, conn) } };
}

/**
 * The definition an MCP server share writes: what it runs and, of its environment (stdio) or
 * header (http, sse) values, only those the person marked plain. Every other name goes under
 * `secrets` without its value, and a sign-in block never travels: each machine sets those itself.
 * @param {DaemonContext} ctx @param {Connection} conn @param {Record<string, unknown>} params @param {FleetRecord} fleet
 */
function mcpValue(ctx, conn, params, fleet) {
  const name = params.name;
  if (typeof name !== 'string' || !MCP_NAME.test(name)) throw bad('name must be 1 to 64 letters, digits, _ or -', 'name');
  if (/^tarvo/i.test(name)) throw bad(`${name} is the daemon's own and never shared`, 'name');
  const entry = claudeUserEntries(ctx).find((e) => e.name === name);
  if (entry === undefined) throw new RequestError('not_found', `no Claude user MCP server ${JSON.stringify(name)}`);
  const transport = entry.type ?? 'stdio';
  if (entry.error !== undefined || !['stdio', 'http', 'sse'].includes(transport))
    throw bad(`${name} is not a stdio, http or sse server that reads correctly`, 'name');
  const values = (transport === 'stdio' ? entry.env : entry.headers) ?? {};
  const plain = params.plain ?? [];
  if (!Array.isArray(plain) || plain.some((p) => typeof p !== 'string')) throw bad('plain must be a list of names', 'plain');
  if (new Set(plain).size !== plain.length) throw bad('a name is listed twice', 'plain');
  const unknown = plain.find((p) => !Object.hasOwn(values, p));
  if (unknown !== undefined) throw bad(`${JSON.stringify(unknown)} is not a name ${name} sets`, 'plain');
  const kept = Object.fromEntries(plain.map((p) => [p, values[p]]));
  const secrets = Object.keys(values).filter((k) => !plain.includes(k)).sort();
  const machines = machinesOf(params.machines, fleet);
  const runs =
    transport === 'stdio'
      ? { command: entry.command, args: [...(entry.args ?? [])], env: kept }
      : { url: entry.url, headers: kept };
  return { field: `cap.mcp.${name}`, value: { transport, ...runs, secrets, machines, ...sharer(ctx, conn) } };
}

/** Every file under a folder, as relative paths in order. @param {string} dir @returns {string[]} */
function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => relative(dir, join(e.parentPath, e.name)))
    .sort();
}

/** A folder's files with their bytes and whether each is executable. @param {string | null} dir */
function folderFiles(dir) {
  if (dir === null) return [];
  return filesUnder(dir).map((path) => {
    const full = join(dir, path);
    return { path, bytes: readFileSync(full), exec: (statSync(full).mode & 0o111) !== 0 };
  });
}

/**
 * What one skill or plugin item would write, or why it is refused.
 * @param {DaemonContext} ctx @param {unknown} item
 * @returns {{ ok: true, kind: string, name: string, field: string, facts: Record<string, unknown>, folder: SharedFile[] } | { ok: false, kind: unknown, name: unknown, code: string, message: string }}
 */
function contentItem(ctx, item) {
  const kind = isObject(item) ? item.kind : undefined;
  const name = isObject(item) ? item.name : undefined;
  const refuse = (/** @type {string} */ code, /** @type {string} */ message) => ({ ok: /** @type {const} */ (false), kind, name, code, message });
  if (kind === 'hook') return hookItem(ctx, name);
  if (kind !== 'skill' && kind !== 'plugin') return refuse('bad_request', 'kind must be "skill", "plugin" or "hook"');
  if (typeof name !== 'string' || name === '') return refuse('bad_request', 'name must be a text');
  const bare = kind === 'plugin' ? name.split('@')[0] ?? '' : name;
  if (/^tarvo/i.test(bare)) return refuse('reserved', `${name} is the daemon's own and never shared`);
  if (!FIELD_NAME.test(bare)) return refuse('bad_name', `${name} cannot be a shared name: 1 to 64 lower-case letters, digits or hyphens`);
  const scope = userScope(ctx);
  if (kind === 'skill') {
    const dir = userSkillFolder(ctx, name);
    if (dir === null) return refuse('not_found', `no user skill ${JSON.stringify(name)}`);
    const description = scope.skills.find((/** @type {any} */ s) => s.name === name)?.description;
    const folder = folderFiles(dir);
    return { ok: true, kind, name, field: `cap.skill.${bare}`, facts: { ...factsOf(folder), ...(description ? { description } : {}) }, folder };
  }
  const plugin = scope.plugins.find((/** @type {any} */ p) => p.name === name);
  if (plugin === undefined) return refuse('not_found', `no installed plugin ${JSON.stringify(name)}`);
  const folder = folderFiles(pluginFolder(ctx, name));
  return {
    ok: true,
    kind,
    name,
    field: `cap.plugin.${bare}`,
    folder,
    facts: { ...factsOf(folder), ...(plugin.description ? { description: plugin.description } : {}), ...(plugin.version ? { version: plugin.version } : {}), source: name },
  };
}

/**
 * The value a content item writes; what a hook's rows travel as is the check's answer, not the record's.
 * @param {DaemonContext} ctx @param {Connection} conn @param {{ facts: Record<string, unknown> }} item @param {'all' | string[]} machines
 */
function contentValue(ctx, conn, item, machines) {
  const { travels: _travels, ...facts } = item.facts;
  return { ...facts, machines, ...sharer(ctx, conn) };
}

/**
 * Writes fields into the record, each stamped one past what the record holds; a field over its byte
 * cap or past the field count is refused "over_cap", and a newer write already held keeps its place.
 * The script's `shareNewerWrite` lands another member's newer copy first, as a race would.
 * @param {DaemonContext} ctx @param {FleetRecord} fleet @param {{ field: string, value: unknown }[]} writes
 */
function writeFields(ctx, fleet, writes) {
  /** @type {Record<string, boolean>} */
  const accepted = {};
  /** @type {Record<string, string>} */
  const refused = {};
  let count = Object.keys(fleet.fields).length;
  let changed = false;
  const now = Date.now();
  for (const { field, value } of writes) {
    const held = Object.hasOwn(fleet.fields, field) ? fleet.fields[field] : undefined;
    if (
      encodedBytes(value) > fleetValueCap(field) ||
      (held === undefined && count >= MAX_FLEET_FIELDS) ||
      !withinBudget(fleet, field, value)
    ) {
      refused[field] = 'over_cap';
      accepted[field] = false;
      continue;
    }
    const stamp = { value, updated_at: Math.max(now, (held?.updated_at ?? 0) + 1), machine_id: ctx.machineId };
    if (ctx.script.shareNewerWrite === true) {
      const other = memberIds(fleet).find((id) => id !== ctx.machineId) ?? ctx.machineId;
      fleet.fields[field] = { value: { ...(/** @type {object} */ (value)), shared_from: other, shared_by: 'another device' }, updated_at: stamp.updated_at + 60_000, machine_id: other };
      changed = true;
    }
    const current = Object.hasOwn(fleet.fields, field) ? fleet.fields[field] : undefined;
    if (current !== undefined && !fleetWins(field, stamp, current)) {
      accepted[field] = canonicalJson(current) === canonicalJson(stamp);
      continue;
    }
    if (current === undefined) count += 1;
    fleet.fields[field] = stamp;
    accepted[field] = true;
    changed = true;
  }
  if (changed) {
    fleet.rev += 1;
    pushMark(ctx);
  }
  return { accepted, refused };
}

const TOOL_FIELD = /^cap\.(?:mcp|skill|plugin)\./;

/** A value's size as this daemon encodes it: <, >, &, U+2028 and U+2029 escaped. @param {unknown} value */
const encodedBytes = (value) =>
  Buffer.byteLength(JSON.stringify(value).replace(/[<>&\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`), 'utf8');

/** Whether writing `value` into a tool field keeps the live tool fields within the budget. @param {FleetRecord} fleet @param {string} field @param {unknown} value */
function withinBudget(fleet, field, value) {
  if (!TOOL_FIELD.test(field)) return true;
  let count = 0;
  let bytes = 0;
  for (const [f, stamp] of Object.entries(fleet.fields)) {
    if (!TOOL_FIELD.test(f) || f === field || !isObject(stamp.value)) continue;
    count += 1;
    bytes += encodedBytes(stamp.value);
  }
  return count + 1 <= CAP_BUDGET.fields && bytes + encodedBytes(value) <= CAP_BUDGET.bytes;
}

/** @param {Connection} conn */
function needMachine(conn) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'sharing with the fleet needs the machine scope');
}

/** @type {Record<string, import('./control.js').Handler>} */
export const fleetShareHandlers = {
  'fleet.capability.share': (params, ctx, conn) => {
    needMachine(conn);
    const fleet = fleetOf(ctx);
    if (params.items !== undefined) return batchShare(params, ctx, conn, fleet);
    const kind = params.kind;
    if (kind === 'settings') {
      if (!takesSettings(ctx.version)) throw bad(`kind "settings" needs daemon ${SETTINGS_SINCE} or later`, 'kind');
      const write = settingsValue(ctx, conn, params, fleet);
      return { ...writeFields(ctx, fleet, [write]), fleet: fleetMark(fleet) };
    }
    if (kind === 'skill' || kind === 'plugin') {
      const item = contentItem(ctx, { kind, name: params.name });
      if (!item.ok) {
        if (item.code === 'not_found') throw new RequestError('not_found', item.message);
        throw bad(item.message, 'name');
      }
      const machines = machinesOf(params.machines, fleet);
      const written = writeFields(ctx, fleet, [{ field: item.field, value: contentValue(ctx, conn, item, machines) }]);
      holdShared(ctx, [item], written.accepted);
      return { ...written, fleet: fleetMark(fleet) };
    }
    if (kind === 'mcp') return { ...writeFields(ctx, fleet, [mcpValue(ctx, conn, params, fleet)]), fleet: fleetMark(fleet) };
    throw bad('kind must be "settings", "skill", "plugin" or "mcp" here; hooks are shared in a batch', 'kind');
  },
};

/** A batch of skills, plugins and hooks: checked item by item, stored only without `check`. @param {Record<string, unknown>} params @param {DaemonContext} ctx @param {Connection} conn @param {FleetRecord} fleet */
function batchShare(params, ctx, conn, fleet) {
  const { items, check } = params;
  if (!Array.isArray(items) || items.length === 0 || items.length > MAX_BATCH_ITEMS)
    throw bad(`items must be a list of 1 to ${MAX_BATCH_ITEMS} items`, 'items');
  if (check !== undefined && typeof check !== 'boolean') throw bad('check must be a boolean', 'check');
  const machines = machinesOf(params.machines, fleet);
  const checked = items.map((item) => contentItem(ctx, item));
  const results = checked.map((c) =>
    c.ok
      ? { ok: true, kind: c.kind, name: c.name, ...c.facts }
      : { ok: false, kind: c.kind, name: c.name, code: c.code, message: c.message },
  );
  if (check === true) return { items: results, fleet: fleetMark(fleet) };
  const writes = checked.flatMap((c) => (c.ok ? [{ field: c.field, value: contentValue(ctx, conn, c, machines) }] : []));
  const written = writeFields(ctx, fleet, writes);
  holdShared(ctx, checked.flatMap((c) => (c.ok ? [c] : [])), written.accepted);
  return { items: results, ...written, fleet: fleetMark(fleet) };
}

/**
 * The folders of the items the record took, held in this machine's content store under their
 * digest, so that the members copy them from here.
 * @param {DaemonContext} ctx @param {{ field: string, folder: SharedFile[] }[]} items @param {Record<string, boolean>} accepted
 */
function holdShared(ctx, items, accepted) {
  for (const item of items) {
    if (accepted[item.field] !== true) continue;
    holdContent(ctx, item.folder.map((f) => ({ path: f.path, data: f.bytes.toString('base64'), exec: f.exec })));
  }
}
