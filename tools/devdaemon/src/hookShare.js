// @ts-check
// A user hook shared with the fleet: the rows of the user scope that carry one item name travel as
// the plugin "hook-{item}". The check builds that plugin's folder (its manifest, hooks/hooks.json
// and every script under ~/.claude the rows run), and says what each row needs elsewhere: the
// programs it calls and the paths that exist only on this machine.

import { createHash } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { userHookFile, userScope } from './extensions.js';

const HOOK_ITEM = /^[a-z0-9](?:[a-z0-9-]{0,58}[a-z0-9])?$/;
const ROOT = '${CLAUDE_PLUGIN_ROOT}';

const sha256 = (/** @type {string | Buffer} */ data) => createHash('sha256').update(data).digest('hex');

/** @param {unknown} value @returns {value is Record<string, any>} */
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * The user scope's rows for one hook item, each with its event.
 * @param {any} ctx @param {string} item
 */
function rowsOf(ctx, item) {
  const hooks = /** @type {Record<string, any[]>} */ (userScope(ctx).hooks ?? {});
  return Object.keys(hooks)
    .sort()
    .flatMap((event) =>
      (hooks[event] ?? [])
        .filter((r) => isObject(r) && r.item === item && typeof r.command === 'string' && r.command !== '')
        .map((r) => ({ event, ...(typeof r.matcher === 'string' ? { matcher: r.matcher } : {}), command: /** @type {string} */ (r.command) })),
    );
}

/**
 * The content facts of a shared folder's files: size, file count, executables and the digest, the
 * SHA-256 of the lines "<path> NUL <x or -> NUL <file sha256>" sorted as UTF-8 bytes and joined by
 * newlines.
 * @param {{ path: string, bytes: Buffer, exec: boolean }[]} files
 */
export function factsOf(files) {
  const lines = files.map((f) => Buffer.from(`${f.path}\0${f.exec ? 'x' : '-'}\0${sha256(f.bytes)}`, 'utf8'));
  lines.sort(Buffer.compare);
  return {
    size: files.reduce((n, f) => n + f.bytes.length, 0),
    files: files.length,
    exec: files.filter((f) => f.exec).length,
    digest: sha256(Buffer.concat(lines.flatMap((l, i) => (i === 0 ? [l] : [Buffer.from('\n'), l])))),
  };
}

/**
 * What one hook item would write, or why it is refused: "bad_request" for a malformed item,
 * "reserved" for the daemon's own names, "bad_name" for a name no plugin can carry, "not_found"
 * when no user row runs it or a script it runs is missing.
 * @param {any} ctx @param {unknown} name
 * @returns {{ ok: true, kind: 'hook', name: string, field: string, facts: Record<string, unknown>, folder: { path: string, bytes: Buffer, exec: boolean }[] } | { ok: false, kind: 'hook', name: unknown, code: string, message: string }}
 */
export function hookItem(ctx, name) {
  const refuse = (/** @type {string} */ code, /** @type {string} */ message) => ({ ok: /** @type {const} */ (false), kind: /** @type {const} */ ('hook'), name, code, message });
  if (typeof name !== 'string' || name === '') return refuse('bad_request', 'name must be a text');
  if (/^tarvo/i.test(name)) return refuse('reserved', `${name} is the daemon's own and never shared`);
  if (!HOOK_ITEM.test(name)) return refuse('bad_name', `${name} cannot be a hook name: up to 60 lower-case letters, digits or hyphens, starting and ending with a letter or digit`);
  const rows = rowsOf(ctx, name);
  if (rows.length === 0) return refuse('not_found', `no user hook ${JSON.stringify(name)}`);
  /** @type {{ path: string, bytes: Buffer, exec: boolean }[]} */
  const scripts = [];
  /** @type {string[]} */
  const programs = [];
  /** @type {string[]} */
  const adapt = [];
  /** @type {{ event: string, matcher?: string, here: string, as: string }[]} */
  const travels = [];
  for (const row of rows) {
    const [first = '', ...rest] = row.command.trim().split(/\s+/);
    const args = rest.join(' ');
    if (first.startsWith('~/.claude/')) {
      const file = userHookFile(ctx, first);
      if (file === null) return refuse('not_found', `${first} is not on this machine`);
      const path = `scripts/${first.slice('~/.claude/'.length)}`;
      if (!scripts.some((s) => s.path === path))
        scripts.push({ path, bytes: readFileSync(file), exec: (statSync(file).mode & 0o111) !== 0 });
      travels.push({ ...row, here: row.command, as: `${ROOT}/${path}${args === '' ? '' : ` ${args}`}` });
    } else {
      if (first.startsWith('/') || first.startsWith('~')) {
        if (!adapt.includes('unresolved_path')) adapt.push('unresolved_path');
      } else if (first !== '' && !programs.includes(first)) programs.push(first);
      travels.push({ ...row, here: row.command, as: row.command });
    }
    if (/(?:^|\s)(?:\/|~\/)(?!\.claude\/)\S+/.test(args) && !adapt.includes('reads_local_files')) adapt.push('reads_local_files');
  }
  const plugin = `hook-${name}`;
  /** @type {Record<string, { matcher?: string, hooks: { type: string, command: string }[] }[]>} */
  const hooksJson = {};
  for (const t of travels)
    (hooksJson[t.event] ??= []).push({ ...(t.matcher !== undefined ? { matcher: t.matcher } : {}), hooks: [{ type: 'command', command: t.as }] });
  const description = rows.length === 1 ? `${rows[0]?.event} hook` : `${rows.length} hook rows`;
  const files = [
    { path: '.claude-plugin/plugin.json', bytes: Buffer.from(JSON.stringify({ name: plugin, description }, null, 2)), exec: false },
    { path: 'hooks/hooks.json', bytes: Buffer.from(JSON.stringify({ hooks: hooksJson }, null, 2)), exec: false },
    ...scripts,
  ];
  return {
    ok: true,
    kind: 'hook',
    name,
    field: `cap.plugin.${plugin}`,
    folder: files,
    facts: {
      ...factsOf(files),
      description,
      hook: { os: 'linux', rows, programs, ...(adapt.length > 0 ? { adapt } : {}) },
      travels: travels.map((t) => ({ here: t.here, as: t.as })),
    },
  };
}
