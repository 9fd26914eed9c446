// @ts-check
// The "keepass" plugin: one database file ("Personal.kdbx" unless --keepass-file names another)
// locked by a master password, with groups, entries of standard and custom fields, protected
// values, a one-time code and a recycle bin. It answers "keepass.database.info",
// "keepass.entries.*", "keepass.groups.*" and "keepass.agent_groups.*", the unlock action, and
// the commands "Browse entries" (opens the client's "keepass.browser" window) and
// "copy-password" (a picker over the real entries). Every write presents the revision it was
// read at and bumps it; every write, unlock and lock is announced with "plugins.changed"
// {plugin "keepass"}. Protected values leave only in a reveal or a copy answer.

import { createHash, createHmac, randomBytes } from 'node:crypto';
import { RequestError, idParam } from './requests.js';

export const KEEPASS_PLUGIN = 'keepass';
export const BROWSER_DIALOG = 'keepass.browser';
/** The master password, printed at start-up. */
export const KEEPASS_MASTER = 'correct horse';
export const DEFAULT_FILE = 'Personal.kdbx';
export const LIST_CAP = 200;
export const CLEAR_AFTER_SECONDS = 30;
const RECYCLE = 'Recycle Bin';
const RESERVED = new Set(['Title', 'otp', 'totp']);
const STANDARD = [
  ['UserName', 'User name'],
  ['Password', 'Password'],
  ['URL', 'URL'],
  ['Notes', 'Notes'],
];
const MAX_VALUE = 64 * 1024;
const OTP_PREFIX = 'otpauth://totp/';
/** A base32 TOTP secret of the fixture (RFC 6238's test key). */
export const FIXTURE_TOTP = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';

/**
 * @typedef {{ key: string, value: string, protected: boolean }} StoredField
 * @typedef {{ uuid: string, title: string, group: string[], fields: StoredField[], otp: string | null, modified: number }} StoredEntry
 * @typedef {{ file: string, size: number, modified: number, master: string, open: boolean, reason: string | null,
 *   revision: string, groups: string[][], entries: StoredEntry[], state: 'none' | 'missing' | 'error' | null,
 *   typeReveal: boolean, auditWarning: string | null, typingLog: { entry: string, field: string, for_machine: string, for_request: string }[],
 *   agentGroups: { workspace_id: string, workspace_name: string, group: string[], created: string }[] }} KeePassState
 */

const revision = () => `k${randomBytes(6).toString('hex')}`;
const uuid = () => randomBytes(16).toString('hex');

/** @param {string} key @param {string} value @param {boolean} [prot] @returns {StoredField} */
const field = (key, value, prot = false) => ({ key, value, protected: prot });

/** The fixture database. @param {{ file?: string, size?: number }} [options] @returns {KeePassState} */
export function initialKeePassState(options = {}) {
  const at = Date.UTC(2026, 11, 1, 9, 0);
  const root = 'Personal';
  /** @param {string[]} group @param {string} title @param {StoredField[]} fields @param {string | null} [otp] */
  const entry = (group, title, fields, otp = null) => ({ uuid: uuid(), title, group: [root, ...group], fields, otp, modified: at });
  return {
    file: options.file ?? DEFAULT_FILE,
    size: options.size ?? 48_128,
    modified: at,
    master: KEEPASS_MASTER,
    open: false,
    reason: null,
    revision: revision(),
    groups: [[root], [root, 'Email'], [root, 'Servers'], [root, 'Banking'], [root, RECYCLE]],
    entries: [
      entry(['Email'], 'Mail account', [field('UserName', 'ann@example.net'), field('Password', 'mail-pass-4417', true), field('URL', 'https://mail.example.net')], `${OTP_PREFIX}Mail:ann?secret=${FIXTURE_TOTP}&period=30`),
      entry(['Servers'], 'Build server', [field('UserName', 'ci'), field('Password', 'build-pass-2291', true), field('URL', 'ssh://build.example.net:2222'), field('Notes', 'Runs the nightly builds.\nAsk Ann for access.')]),
      entry(['Servers'], 'Database host', [field('UserName', 'dba'), field('Password', 'db-pass-0173', true), field('URL', 'db.example.net'), field('PIN', '7291', true), field('Rack', 'B4')]),
      entry(['Banking'], 'Bank', [field('UserName', 'ann.s'), field('Password', 'bank-pass-9921', true), field('URL', 'https://bank.example')]),
      entry([RECYCLE], 'Old router', [field('UserName', 'admin'), field('Password', 'router-pass-0001', true)]),
    ],
    state: null,
    typeReveal: true,
    auditWarning: null,
    typingLog: [],
    agentGroups: [{ workspace_id: 'w_demo', workspace_name: 'Demo', group: [root, 'Agents', 'Demo'], created: '2026-12-01T09:00:00Z' }],
  };
}

// ---- Reading -------------------------------------------------------------------------------

const samePath = (/** @type {string[]} */ a, /** @type {string[]} */ b) => a.length === b.length && a.every((x, i) => x === b[i]);
const under = (/** @type {string[]} */ path, /** @type {string[]} */ prefix) => path.length >= prefix.length && prefix.every((x, i) => path[i] === x);

/** The entry ids: the entry's path, made unique in list order. @param {KeePassState} k */
function ids(k) {
  /** @type {Map<StoredEntry, string>} */
  const out = new Map();
  const taken = new Set();
  for (const e of k.entries) {
    const base = [...e.group, e.title].join('/');
    let id = base;
    for (let n = 2; taken.has(id); n += 1) id = `${base} (${n})`;
    taken.add(id);
    out.set(e, id);
  }
  return out;
}

/** @param {KeePassState} k @param {unknown} id */
function entryById(k, id) {
  if (typeof id !== 'string' || id === '') throw new RequestError('bad_request', 'entry is required');
  for (const [e, eid] of ids(k)) if (eid === id) return { entry: e, id: eid };
  throw new RequestError('not_found', `There is no entry ${JSON.stringify(id)} in ${k.file}.`);
}

/** @param {KeePassState} k */
function requireOpen(k) {
  if (k.state !== null) throw new RequestError('conflict', `${k.file} cannot be opened on this machine.`);
  if (!k.open) throw new RequestError('conflict', 'The KeePass database is locked.');
}

/** @param {KeePassState} k @param {Record<string, any>} params */
function requireRevision(k, params) {
  requireOpen(k);
  if (typeof params.revision !== 'string') throw new RequestError('bad_request', 'revision is required');
  if (params.revision !== k.revision) throw new RequestError('conflict', `${k.file} changed since it was read. Reload it and try again.`);
}

const fieldOf = (/** @type {StoredEntry} */ e, /** @type {string} */ key) => e.fields.find((f) => f.key === key);
const labelOf = (/** @type {string} */ key) => STANDARD.find(([k]) => k === key)?.[1] ?? key;

/** @param {KeePassState} k @param {StoredEntry} e @param {string} id */
function rowOf(k, e, id) {
  /** @type {Record<string, unknown>} */
  const row = { id, title: e.title, group: [...e.group] };
  const user = fieldOf(e, 'UserName')?.value ?? '';
  if (user !== '') row.username = user;
  if (e.otp !== null) row.has_totp = true;
  const url = fieldOf(e, 'URL')?.value ?? '';
  if (url.trim() !== '') row.url = url;
  if (fieldOf(e, 'Password') !== undefined) row.has_password = true;
  return row;
}

/** @param {StoredEntry} e @param {string} id */
function entryOf(e, id) {
  /** @type {Record<string, unknown>} */
  const out = {
    id,
    title: e.title,
    group: [...e.group],
    fields: e.fields.map((f) => (f.protected ? { key: f.key, label: labelOf(f.key), protected: true } : { key: f.key, label: labelOf(f.key), protected: false, value: f.value })),
    modified: new Date(e.modified).toISOString().replace(/\.\d{3}Z$/, 'Z'),
  };
  if (e.otp !== null) out.totp = { period: otpPeriod(e.otp) };
  return out;
}

/** @param {KeePassState} k */
function list(k) {
  const database = { file: k.file, size: k.size, modified: k.modified };
  if (k.state !== null) return { locked: true, missing: true, groups: [], entries: [], more: 0, revision: '', database };
  if (!k.open) return { locked: true, missing: false, groups: [], entries: [], more: 0, revision: '', database, ...(k.reason ? { reason: k.reason } : {}) };
  const byId = [...ids(k)].sort((a, b) => (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
  const groups = [...k.groups].sort((a, b) => (a.join('\u0000') < b.join('\u0000') ? -1 : 1));
  return {
    locked: false,
    missing: false,
    groups,
    entries: byId.slice(0, LIST_CAP).map(([e, id]) => rowOf(k, e, id)),
    more: Math.max(0, byId.length - LIST_CAP),
    revision: k.revision,
    database,
  };
}

// ---- One-time codes ------------------------------------------------------------------------

/** @param {string} uri */
function otpParams(uri) {
  const q = new URL(uri.replace(/^otpauth:/, 'https:')).searchParams;
  return { secret: q.get('secret') ?? '', period: Number(q.get('period') ?? 30) || 30 };
}
const otpPeriod = (/** @type {string} */ uri) => otpParams(uri).period;

/** @param {string} text */
function base32(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const ch of text.replace(/=+$/, '').toUpperCase()) {
    const v = alphabet.indexOf(ch);
    if (v < 0) throw new RequestError('internal', 'the one-time code secret is not base32');
    bits += v.toString(2).padStart(5, '0');
  }
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(bytes);
}

/** The code and how many seconds it has left. @param {string} uri @param {number} now */
export function totpAt(uri, now) {
  const { secret, period } = otpParams(uri);
  const counter = Math.floor(now / 1000 / period);
  const buf = Buffer.alloc(8);
  buf.writeBigUInt64BE(BigInt(counter));
  const mac = createHmac('sha1', base32(secret)).update(buf).digest();
  const offset = (mac[mac.length - 1] ?? 0) & 0xf;
  const code = (mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return { value: String(code).padStart(6, '0'), valid_for: period - (Math.floor(now / 1000) % period) };
}

// ---- Writes --------------------------------------------------------------------------------

/** @param {import('./control.js').DaemonContext} ctx */
function changed(ctx) {
  ctx.broadcast({ type: 'event', event: 'plugins.changed', plugin: KEEPASS_PLUGIN });
}

/** @param {import('./control.js').DaemonContext} ctx @param {Record<string, unknown>} answer */
function wrote(ctx, answer) {
  const k = ctx.keepass;
  k.revision = revision();
  k.modified = Date.now();
  changed(ctx);
  return { ...answer, revision: k.revision, ...(k.auditWarning === null ? {} : { audit_warning: k.auditWarning }) };
}

/** @param {unknown} v @param {string} key */
function pathParam(v, key) {
  if (!Array.isArray(v) || !v.every((x) => typeof x === 'string')) throw new RequestError('bad_request', `${key} must be a list of names`);
  return /** @type {string[]} */ (v);
}

/** @param {KeePassState} k @param {string[]} path */
function requireGroup(k, path) {
  if (!k.groups.some((g) => samePath(g, path))) throw new RequestError('not_found', `There is no group ${path.join(' / ')} in ${k.file}.`);
}

/** @param {KeePassState} k @param {Record<string, any>} params */
function saveEntry(k, params) {
  const title = params.title;
  if (typeof title !== 'string' || title.trim() === '' || /[\r\n]/.test(title) || [...title].length > 256) throw new RequestError('bad_request', 'a title is one line of 1 to 256 characters');
  const group = pathParam(params.group, 'group');
  requireGroup(k, group);
  const before = params.entry === undefined ? null : entryById(k, params.entry).entry;
  if (!Array.isArray(params.fields)) throw new RequestError('bad_request', 'fields must be a list');
  /** @type {StoredField[]} */
  const fields = [];
  for (const f of params.fields) {
    if (typeof f !== 'object' || f === null || typeof f.key !== 'string' || f.key === '' || typeof f.protected !== 'boolean') throw new RequestError('bad_request', 'every field needs a key and protected');
    if (RESERVED.has(f.key)) throw new RequestError('bad_request', `${f.key} is not a field name an entry can use`);
    if (fields.some((x) => x.key === f.key)) throw new RequestError('bad_request', `two fields are named ${f.key}`);
    let value;
    if (f.value === undefined) value = (before === null ? undefined : fieldOf(before, f.key)?.value) ?? '';
    else if (typeof f.value !== 'string' || Buffer.byteLength(f.value, 'utf8') > MAX_VALUE) throw new RequestError('bad_request', `the value of ${f.key} must be a text of at most 64 KiB`);
    else value = f.value;
    fields.push(field(f.key, value, f.protected));
  }
  let otp = before?.otp ?? null;
  if (params.otp !== undefined) {
    if (typeof params.otp !== 'string') throw new RequestError('bad_request', 'otp must be a text');
    if (params.otp === '') otp = null;
    else if (!params.otp.startsWith(OTP_PREFIX) || !/[?&]secret=[A-Z2-7]+/i.test(params.otp)) throw new RequestError('bad_request', 'otp must be an otpauth://totp/ URI with a secret');
    else otp = params.otp;
  }
  const next = { uuid: before?.uuid ?? uuid(), title, group, fields, otp, modified: Date.now() };
  if (before === null) k.entries.push(next);
  else k.entries[k.entries.indexOf(before)] = next;
  const id = ids(k).get(next) ?? '';
  return entryOf(next, id);
}

/** @param {KeePassState} k @param {string[]} group */
function recycleOf(k, group) {
  return [group[0] ?? '', RECYCLE];
}

/** @param {KeePassState} k @param {Record<string, any>} params */
function saveGroup(k, params) {
  const name = params.name;
  if (typeof name !== 'string' || name.trim() === '' || /[\r\n]/.test(name)) throw new RequestError('bad_request', 'a group needs a one-line name');
  const parent = pathParam(params.parent, 'parent');
  if (parent.length > 0) requireGroup(k, parent);
  const target = [...parent, name];
  const sibling = k.groups.some((g) => samePath(g, target));
  if (params.group === undefined) {
    if (parent.length === 0) throw new RequestError('bad_request', 'a new group goes under a parent group');
    if (sibling) throw new RequestError('conflict', `There is already a group named ${name} in ${parent.join(' / ')}.`);
    k.groups.push(target);
    return target;
  }
  const group = pathParam(params.group, 'group');
  requireGroup(k, group);
  if (samePath(group, target)) return target;
  if (sibling) throw new RequestError('conflict', `There is already a group named ${name} in ${parent.join(' / ') || 'the database'}.`);
  if (under(parent, group)) throw new RequestError('bad_request', 'a group cannot move into itself');
  const moved = (/** @type {string[]} */ p) => (under(p, group) ? [...target, ...p.slice(group.length)] : p);
  k.groups = k.groups.map(moved);
  for (const e of k.entries) e.group = moved(e.group);
  return target;
}

/** @param {KeePassState} k @param {string[]} group */
function deleteGroup(k, group) {
  requireGroup(k, group);
  if (group.length === 1) throw new RequestError('bad_request', 'the root group cannot be deleted');
  const bin = recycleOf(k, group);
  if (under(group, bin) || samePath(group, bin)) {
    k.groups = k.groups.filter((g) => !under(g, group));
    k.entries = k.entries.filter((e) => !under(e.group, group));
    return false;
  }
  const target = [...bin, group[group.length - 1] ?? ''];
  if (k.groups.some((g) => samePath(g, target))) {
    k.groups = k.groups.filter((g) => !under(g, target));
    k.entries = k.entries.filter((e) => !under(e.group, target));
  }
  const moved = (/** @type {string[]} */ p) => (under(p, group) ? [...target, ...p.slice(group.length)] : p);
  k.groups = k.groups.map(moved);
  for (const e of k.entries) e.group = moved(e.group);
  return true;
}

// ---- The plugin ----------------------------------------------------------------------------

/** The plugin's row of "plugins.list". @param {KeePassState} k */
export function keepassPlugin(k) {
  const open = k.open && k.state === null;
  const summary = k.state !== null ? `${k.file} cannot be opened.` : open ? `${k.file} is open.` : `${k.file} is locked.`;
  return {
    id: KEEPASS_PLUGIN,
    title: 'KeePass',
    description: 'KeePass for the development daemon',
    summary,
    enabled: true,
    status: { state: open ? 'ready' : 'locked', detail: `/home/dev/sync/${k.file}`, unlocked: open },
    settings: [], workspace_settings: [], values: {}, workspace_values: {},
    commands: [
      { id: 'browse', title: 'Browse entries', description: 'Opens the KeePass window', scope: 'machine', opens: BROWSER_DIALOG },
      { id: 'unlock', title: 'Unlock the database', description: 'Asks for the master password', scope: 'machine', result: 'text', while_locked: true },
      { id: 'copy-password', title: 'Copy a password', description: 'Puts an entry’s password on the clipboard', scope: 'machine', result: 'clipboard', picker: 'entries' },
    ],
    tools: [], actions: [], recent: [],
    audit_path: '/home/dev/.tarvo/plugins/keepass/audit.log',
  };
}

/** The unlock round of the action and of the command. @param {import('./control.js').DaemonContext} ctx @param {Record<string, string>} inputs */
export function keepassUnlock(ctx, inputs) {
  const k = ctx.keepass;
  if (k.state !== null) throw new RequestError('conflict', `${k.file} cannot be opened on this machine.`);
  if (k.open) return { result: { kind: 'text', message: `${k.file} is open.` } };
  if (!Object.hasOwn(inputs, 'master'))
    return { result: { kind: 'needs_input', field: { key: 'master', title: 'Master password', secret: true, detail: `The master password of ${k.file}.` } } };
  if (inputs.master !== k.master) throw new RequestError('forbidden', 'That is not the master password.');
  k.open = true;
  k.reason = null;
  changed(ctx);
  return { result: { kind: 'text', message: `${k.file} is open.` } };
}

/** The picker's options: the entries with a password. @param {KeePassState} k */
export function keepassOptions(k) {
  if (!k.open || k.state !== null) throw new RequestError('invalid_state', 'The KeePass database is locked.');
  return [...ids(k)].filter(([e]) => fieldOf(e, 'Password') !== undefined).map(([e, id]) => ({ id, label: e.title, description: e.group.join(' / ') }));
}

/**
 * The password an SSH host saved from an entry takes ("ssh.hosts.save" with `keepass_entry`),
 * read here so it never passes through the client.
 * @param {KeePassState} k @param {unknown} id
 */
export function entryPassword(k, id) {
  if (!k.open || k.state !== null) throw new RequestError('conflict', 'KeePass is locked. Unlock it in the KeePass window, then save again.', { keepass: 'locked' });
  const { entry } = entryById(k, id);
  const pw = fieldOf(entry, 'Password');
  if (pw === undefined) throw new RequestError('bad_request', `${entry.title} has no password.`);
  return pw.value;
}

/**
 * The entry an SSH host's new reference names by its list id; the host keeps the entry's UUID.
 * @param {KeePassState} k @param {string} id
 */
export function refEntry(k, id) {
  if (!k.open || k.state !== null) throw new RequestError('conflict', 'KeePass is locked. Unlock it in the KeePass window, then save again.', { keepass: 'locked' });
  return entryById(k, id).entry;
}

/** The host part and the port of an entry's URL, as an ssh dial reads them. @param {string} url */
function urlParts(url) {
  let text = url.trim().replace(/^ssh:\/\//i, '');
  text = text.split(/[/?#]/)[0] ?? '';
  text = text.slice(text.lastIndexOf('@') + 1);
  const bracket = /^\[([^\]]*)\](?::(\d+))?$/.exec(text);
  if (bracket !== null) return { host: bracket[1] ?? '', port: bracket[2] ?? '' };
  if ((text.match(/:/g) ?? []).length > 1) return { host: text, port: '' };
  const [host = '', port = ''] = text.split(':');
  return { host, port };
}

/**
 * The value a host field takes from its KeePass reference right before a dial. A failure is
 * refused with a sentence naming the entry and one of the marks the client reads.
 * @param {KeePassState} k @param {{ db: string, entry: string, field: string, title: string }} ref @param {string} what
 */
export function refValue(k, ref, what) {
  const named = `${what} from KeePass entry ${ref.title || ref.entry}`;
  if (ref.db !== '') throw new RequestError('unavailable', `${named}: database not on this machine`);
  if (!k.open || k.state !== null) throw new RequestError('unavailable', `KeePass locked on this machine: ${named} cannot be read`);
  const entry = k.entries.find((e) => e.uuid === ref.entry);
  if (entry === undefined) throw new RequestError('unavailable', `${named}: entry gone`);
  const pick = { username: 'UserName', password: 'Password' }[ref.field];
  let value;
  if (pick !== undefined) value = fieldOf(entry, pick)?.value;
  else if (ref.field === 'url_host' || ref.field === 'url_port') {
    const url = fieldOf(entry, 'URL')?.value;
    value = url === undefined ? undefined : urlParts(url)[ref.field === 'url_host' ? 'host' : 'port'];
  } else if (ref.field.startsWith('custom:')) value = fieldOf(entry, ref.field.slice('custom:'.length))?.value;
  else throw new RequestError('unavailable', `${named}: field invalid`);
  if (value === undefined || value.trim() === '') throw new RequestError('unavailable', `${named}: field empty`);
  return value.trim();
}

/** The copy-password run. @param {KeePassState} k @param {unknown} optionId */
export function keepassCopyPassword(k, optionId) {
  requireOpen(k);
  const { entry } = entryById(k, optionId);
  const pw = fieldOf(entry, 'Password');
  if (pw === undefined) throw new RequestError('invalid_state', `${entry.title} has no password.`);
  return { result: { kind: 'clipboard', value: pw.value, label: `Password of ${entry.title}`, clear_after_seconds: CLEAR_AFTER_SECONDS } };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const keepassHandlers = {
  'keepass.database.info': (_params, ctx) => {
    const k = ctx.keepass;
    const state = k.state ?? (k.open ? 'unlocked' : 'locked');
    if (state === 'none') return { state };
    return { file: k.file, size: k.size, modified: k.modified, state, ...(k.typeReveal ? { type_reveal: true } : {}) };
  },
  'keepass.entries.list': (_params, ctx) => list(ctx.keepass),
  'keepass.entries.get': (params, ctx) => {
    requireOpen(ctx.keepass);
    const { entry, id } = entryById(ctx.keepass, params.entry);
    return entryOf(entry, id);
  },
  'keepass.entries.reveal': (params, ctx) => {
    const k = ctx.keepass;
    requireOpen(k);
    const { entry, id } = entryById(k, params.entry);
    const key = idParam(params, 'field');
    const typing = params.purpose !== undefined;
    if (typing) {
      if (params.purpose !== 'type') throw new RequestError('bad_request', 'purpose is "type" when given');
      for (const audit of ['for_machine', 'for_request'])
        if (params[audit] !== undefined && (typeof params[audit] !== 'string' || [...params[audit]].length > 64)) throw new RequestError('bad_request', `${audit} is a text of at most 64 characters`);
      if (!k.typeReveal) throw new RequestError('forbidden', `Reading for typing on another machine is off for ${k.file}.`);
    }
    let value;
    /** @type {number | undefined} */
    let validFor;
    if (key === 'totp') {
      if (entry.otp === null) throw new RequestError('not_found', `${entry.title} has no one-time code.`);
      const code = totpAt(entry.otp, Date.now());
      value = code.value;
      validFor = code.valid_for;
    } else {
      const f = fieldOf(entry, key === 'password' ? 'Password' : key === 'username' ? 'UserName' : key);
      if (f === undefined) throw new RequestError('not_found', `${entry.title} has no field ${key}.`);
      value = f.value;
    }
    if (typing) {
      k.typingLog.push({ entry: id, field: key, for_machine: params.for_machine ?? '', for_request: params.for_request ?? '' });
      return { value, purpose: 'type' };
    }
    return validFor === undefined ? { value } : { value, valid_for: validFor };
  },
  'keepass.entries.copy': (params, ctx) => {
    const k = ctx.keepass;
    requireOpen(k);
    const { entry } = entryById(k, params.entry);
    const key = idParam(params, 'field');
    const label = `${key === 'totp' ? 'One-time code' : labelOf(key)} of ${entry.title}`;
    if (key === 'totp') {
      if (entry.otp === null) throw new RequestError('not_found', `${entry.title} has no one-time code.`);
      return { value: totpAt(entry.otp, Date.now()).value, label, clear_after_seconds: CLEAR_AFTER_SECONDS };
    }
    const f = fieldOf(entry, key);
    if (f === undefined) throw new RequestError('not_found', `${entry.title} has no field ${key}.`);
    return { value: f.value, label, clear_after_seconds: CLEAR_AFTER_SECONDS };
  },
  'keepass.entries.save': (params, ctx) => {
    requireRevision(ctx.keepass, params);
    const entry = saveEntry(ctx.keepass, params);
    const answer = wrote(ctx, {});
    // The id may have moved with the title or group; read it again after the write.
    return { ...answer, entry };
  },
  'keepass.entries.delete': (params, ctx) => {
    const k = ctx.keepass;
    requireRevision(k, params);
    const { entry } = entryById(k, params.entry);
    const bin = recycleOf(k, entry.group);
    const recycled = !under(entry.group, bin);
    if (recycled) {
      if (!k.groups.some((g) => samePath(g, bin))) k.groups.push(bin);
      entry.group = bin;
    } else k.entries = k.entries.filter((e) => e !== entry);
    return wrote(ctx, { recycled });
  },
  'keepass.groups.save': (params, ctx) => {
    requireRevision(ctx.keepass, params);
    const group = saveGroup(ctx.keepass, params);
    return wrote(ctx, { group });
  },
  'keepass.groups.delete': (params, ctx) => {
    requireRevision(ctx.keepass, params);
    const recycled = deleteGroup(ctx.keepass, pathParam(params.group, 'group'));
    return wrote(ctx, { recycled });
  },
  'keepass.agent_groups.list': (_params, ctx) => {
    const k = ctx.keepass;
    if (k.state !== null) return { locked: true, groups: [] };
    // The daemon keeps the groups it made beside the database, so a locked one still lists
    // them (path only): their entries are inside the database.
    if (!k.open) return { locked: true, groups: k.agentGroups.map((g) => ({ ...g, group: [...g.group] })) };
    return {
      locked: false,
      groups: k.agentGroups.map((g) => ({
        ...g,
        group: [...g.group],
        entries: [...ids(k)].filter(([e]) => samePath(e.group, g.group)).map(([e, id]) => ({ id, title: e.title, ...(fieldOf(e, 'UserName')?.value ? { username: fieldOf(e, 'UserName')?.value } : {}) })),
      })),
    };
  },
  // Removing forgets the workspace's group on the daemon's side only, so it works while locked.
  'keepass.agent_groups.remove': (params, ctx) => {
    const k = ctx.keepass;
    if (k.state !== null) throw new RequestError('conflict', `${k.file} cannot be opened on this machine.`);
    const id = idParam(params, 'workspace_id');
    const before = k.agentGroups.length;
    k.agentGroups = k.agentGroups.filter((g) => g.workspace_id !== id);
    const removed = k.agentGroups.length < before;
    if (removed) changed(ctx);
    return { removed, ...(k.auditWarning === null ? {} : { audit_warning: k.auditWarning }) };
  },
};

/**
 * The scripting hook POST /__devdaemon/keepass: {lock: true, reason?} locks the database (the
 * reason said while it stays locked), {touch: true} changes the file on disk as another writer
 * would (a new revision, no event), {type_reveal}, {state: "none"|"missing"|"error"|null} and
 * {audit_warning} set what the daemon says.
 * @param {import('./control.js').DaemonContext} ctx @param {Record<string, any>} body
 */
export function scriptKeePass(ctx, body) {
  const k = ctx.keepass;
  let announce = false;
  if (body.lock === true) {
    k.open = false;
    k.reason = typeof body.reason === 'string' && body.reason.trim() !== '' ? body.reason.trim() : null;
    announce = true;
  }
  if (body.touch === true) {
    k.revision = revision();
    k.modified = Date.now();
  }
  if (body.type_reveal !== undefined) {
    if (typeof body.type_reveal !== 'boolean') throw new RequestError('bad_request', 'type_reveal is true or false');
    k.typeReveal = body.type_reveal;
  }
  if (body.state !== undefined) {
    if (body.state !== null && !['none', 'missing', 'error'].includes(body.state)) throw new RequestError('bad_request', 'state is none, missing, error or null');
    k.state = body.state;
    announce = true;
  }
  if (body.audit_warning !== undefined) k.auditWarning = typeof body.audit_warning === 'string' ? body.audit_warning : null;
  if (announce) changed(ctx);
  return { revision: k.revision, typing: k.typingLog.map((t) => ({ ...t })) };
}

export const digest = (/** @type {unknown} */ v) => (typeof v === 'string' ? `sha256:${createHash('sha256').update(v).digest('hex')}` : v);

/**
 * A KeePass request as the log keeps it: every value of a save, every unlock input and every
 * supplied secret replaced by its SHA-256.
 * @param {string} type @param {Record<string, any>} params
 */
export function loggedKeePassParams(type, params) {
  if (type === 'keepass.entries.save' && Array.isArray(params.fields)) {
    return {
      ...params,
      fields: params.fields.map((/** @type {any} */ f) => (typeof f === 'object' && f !== null && Object.hasOwn(f, 'value') ? { ...f, value: digest(f.value) } : f)),
      ...(typeof params.otp === 'string' && params.otp !== '' ? { otp: digest(params.otp) } : {}),
    };
  }
  if ((type === 'plugins.action' || type === 'plugins.run') && params.plugin === KEEPASS_PLUGIN && typeof params.inputs === 'object' && params.inputs !== null) {
    return { ...params, inputs: Object.fromEntries(Object.entries(params.inputs).map(([key, v]) => [key, digest(v)])) };
  }
  if (type === 'plugins.call.respond' && Object.hasOwn(params, 'secret')) return { ...params, secret: digest(params.secret) };
  return params;
}
