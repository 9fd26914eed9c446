// @ts-check
// The "ssh" plugin: a personal host vault locked by a passphrase, a team vault beside it (shut,
// unavailable or absent until the team passphrase opens or creates it) and read-only rows from
// a fixture ssh config. It answers the host, group, machine-route, transfer-plan and vault-sync
// requests the hosts window sends, its unlock action and the commands "connect", "share",
// "unshare" and "import". Every vault carries an opaque revision; a write aimed at an older one
// is refused "conflict" with the current one, a write to a shut vault "conflict" without data.
// Every write and unlock is announced with "plugins.changed" {plugin "ssh"}. Stored secrets
// never leave the daemon: replies say only whether one is set.

import { createHash, randomBytes } from 'node:crypto';
import { RequestError, idParam } from './requests.js';
import { entryPassword, refEntry, refValue } from './keepass.js';
import { scriptVaultSync, vaultSync } from './vaultSync.js';

export const SSH_PLUGIN = 'ssh';
export const HOSTS_DIALOG = 'ssh.hosts';
/** The personal vault's passphrase, printed at start-up. */
export const SSH_PASSPHRASE = 'blue lantern';
export const TEAM_PASSPHRASE = 'team lantern';
export const KEEPASS_FEATURES = ['ssh_host_keepass_refs', 'ssh_host_from_keepass'];
const MAX_TEXT = 255;
const MAX_NOTES = 32 * 1024;
const SECRET_KEYS = /** @type {const} */ (['secret', 'sudo_secret', 'run_as_secret']);
const AUTHS = new Set(['', 'agent', 'key', 'password']);

/** The hosts of the fixture ssh config, as the daemon reads them (read-only). */
const CONFIG_HOSTS = [
  { name: 'prod-db', user: 'deploy', host: '10.0.0.7', port: 0, auth: '' },
  { name: 'web', user: 'www', host: '10.0.0.11', port: 2222, auth: 'key', key_path: '~/.ssh/id_web' },
];

/**
 * @typedef {{ name: string, host: string, port: number, user: string, auth: string, key_path: string,
 *   dir: string, tags: string[], notes: string, confirm: boolean, sudo_mode: string, run_as: string,
 *   jump_host: string, forwards: string[], credentials_from: string, shell_integration: boolean,
 *   group: string, local_to: string, local_to_name: string, updated_at: number,
 *   secret: string | null, sudo_secret: string | null, run_as_secret: string | null,
 *   keepass_refs: Partial<Record<RefField, StoredRef>> }} StoredHost
 * @typedef {'host' | 'port' | 'user' | 'secret'} RefField
 * @typedef {{ db: string, entry: string, field: string, title: string }} StoredRef
 * @typedef {{ id: string, name: string }} StoredGroup
 * @typedef {{ hosts: StoredHost[], groups: StoredGroup[], revision: string }} Vault
 * @typedef {{ personal: Vault & { open: boolean, passphrase: string | null }, shared: Vault & { state: 'shut' | 'open' | 'unavailable' | 'absent' | 'none' },
 *   machines: { machine_id: string, name: string, ssh_host: string }[], auditWarning: string | null,
 *   sync: import('./vaultSync.js').SyncState }} SshState
 */

/** @param {Partial<StoredHost>} fields @returns {StoredHost} */
function stored(fields) {
  return {
    name: '', host: '', port: 0, user: '', auth: 'password', key_path: '', dir: '', tags: [], notes: '', confirm: false,
    sudo_mode: '', run_as: '', jump_host: '', forwards: [], credentials_from: '', shell_integration: false, group: '',
    local_to: '', local_to_name: '', updated_at: 0, secret: null, sudo_secret: null, run_as_secret: null, keepass_refs: {}, ...fields,
  };
}

const revision = () => `r${randomBytes(6).toString('hex')}`;

/** The state a fresh daemon starts with; `firstRun` has no personal vault yet. @param {{ firstRun?: boolean }} [options] @returns {SshState} */
export function initialSshState(options = {}) {
  const at = Date.UTC(2026, 11, 1, 9, 0);
  return {
    personal: {
      open: false,
      passphrase: options.firstRun ? null : SSH_PASSPHRASE,
      revision: revision(),
      groups: [{ id: 'g_office', name: 'Office' }],
      hosts: options.firstRun
        ? []
        : [
            stored({ name: 'bastion', host: 'bastion.example.net', user: 'ann', auth: 'key', key_path: '~/.ssh/id_ed25519', updated_at: at, tags: ['edge'] }),
            stored({ name: 'build', host: '10.1.0.5', user: 'ci', jump_host: 'bastion', group: 'g_office', updated_at: at, secret: 'builder', tags: ['ci'] }),
          ],
    },
    shared: { state: 'shut', revision: revision(), groups: [], hosts: [stored({ name: 'team-db', host: 'db.team.example.net', user: 'team', auth: 'agent', updated_at: at })] },
    machines: [],
    auditWarning: null,
    sync: { remote: null, confirmed: false, at: null },
  };
}

// ---- Rows as the wire sends them --------------------------------------------------------

/** @param {SshState} s @param {string} name */
function teamCopy(s, name) {
  return s.shared.state === 'open' ? s.shared.hosts.find((h) => h.name === name) : undefined;
}

/** The fields Share host would write over, for telling two copies apart. @param {StoredHost} h */
function movable(h) {
  const { group: _g, local_to: _l, local_to_name: _n, updated_at: _u, ...rest } = h;
  return JSON.stringify(rest);
}

// ---- KeePass references -----------------------------------------------------------------

/** @type {readonly RefField[]} */
const REF_FIELDS = ['host', 'port', 'user', 'secret'];
const DEFAULT_REF_FIELD = { host: 'url_host', port: 'url_port', user: 'username', secret: 'password' };
const REF_LABELS = { username: 'User name', password: 'Password', url_host: 'URL host', url_port: 'URL port' };
const refLabel = (/** @type {string} */ f) => /** @type {Record<string, string>} */ (REF_LABELS)[f] ?? f.replace(/^custom:/, '');

/** The references as a host reply carries them, or null for none. @param {StoredHost['keepass_refs']} refs */
function refsReply(refs) {
  /** @type {Record<string, unknown>} */
  const out = {};
  for (const key of REF_FIELDS) {
    const r = refs[key];
    if (r !== undefined) out[key] = { keepass: { db: r.db, entry: r.entry, field: r.field, title: r.title, field_label: refLabel(r.field) } };
  }
  return Object.keys(out).length === 0 ? null : out;
}

/**
 * The references a save sends, checked: each names a field that fits its host field, and an entry
 * (a stored UUID, or the list id of an entry just picked, swapped here for its UUID).
 * @param {import('./keepass.js').KeePassState} k @param {unknown} raw @param {string} auth @param {StoredHost['keepass_refs']} before
 */
function refsFromProfile(k, raw, auth, before) {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) throw fieldError('keepass_refs', 'keepass_refs must be an object');
  const o = /** @type {Record<string, unknown>} */ (raw);
  /** @type {StoredHost['keepass_refs']} */
  const refs = {};
  for (const key of REF_FIELDS) {
    if (!Object.hasOwn(o, key)) continue;
    const wrap = o[key];
    const r = typeof wrap === 'object' && wrap !== null ? /** @type {Record<string, unknown>} */ (wrap).keepass : undefined;
    if (typeof r !== 'object' || r === null) throw fieldError(key, `${key}: a reference is {keepass: {...}}`);
    const ref = /** @type {Record<string, unknown>} */ (r);
    const fieldName = ref.field;
    if (typeof fieldName !== 'string' || (fieldName !== DEFAULT_REF_FIELD[key] && !/^custom:.+/.test(fieldName)))
      throw fieldError(key, `${key} cannot take its value from the field ${String(fieldName)}`);
    if (key === 'secret' && auth !== 'key' && auth !== 'password') throw fieldError('secret', 'a host that signs in with the agent takes no secret from KeePass');
    const db = typeof ref.db === 'string' ? ref.db : '';
    const title = typeof ref.title === 'string' ? ref.title : '';
    let entry;
    if (typeof ref.path === 'string' && ref.path !== '') entry = refEntry(k, ref.path).uuid;
    else if (typeof ref.entry === 'string' && ref.entry !== '') entry = ref.entry;
    else throw fieldError(key, `${key}: a reference names an entry`);
    const kept = before[key];
    refs[key] = { db, entry, field: fieldName, title: title || (kept?.entry === entry ? kept.title : '') };
  }
  return refs;
}

/** @param {SshState} s @param {StoredHost} h @param {'vault' | 'shared'} source */
function row(s, h, source) {
  const groups = source === 'vault' ? s.personal.groups : s.shared.groups;
  /** @type {Record<string, unknown>} */
  const out = {
    name: h.name, source, user: h.user, host: h.host, port: h.port, auth: h.auth, tags: [...h.tags], confirm: h.confirm,
    editable: true, credentials_from: h.credentials_from, group: groups.some((g) => g.id === h.group) ? h.group : '',
  };
  const refs = refsReply(h.keepass_refs);
  if (refs !== null) out.keepass_refs = refs;
  if (source === 'vault') {
    const copy = teamCopy(s, h.name);
    if (copy !== undefined) {
      out.also_shared = true;
      if (movable(copy) !== movable(h)) out.shared_differs = true;
    }
    if (h.local_to !== '') out.local_to = h.local_to;
    if (h.local_to_name !== '') out.local_to_name = h.local_to_name;
  }
  return out;
}

/** @param {{ name: string, user: string, host: string, port: number, auth: string }} c */
function configRow(c) {
  return { name: c.name, source: 'ssh_config', user: c.user, host: c.host, port: c.port, auth: c.auth, tags: [], confirm: false, editable: false, credentials_from: '', group: '' };
}

/** Who would break if this host were renamed or removed. @param {SshState} s @param {Vault} vault @param {string} name */
function dependentsOf(s, vault, name) {
  const out = [];
  for (const h of vault.hosts) {
    if (h.name === name) continue;
    if (h.credentials_from === name) out.push({ name: h.name, via: 'credentials_from' });
    if (h.jump_host === name) out.push({ name: h.name, via: 'jump_host' });
  }
  if (vault === s.personal) for (const m of s.machines) if (m.ssh_host === name) out.push({ name: m.name || m.machine_id, via: 'machine_route' });
  return out;
}

/** @param {SshState} s @param {StoredHost} h @param {'vault' | 'shared'} source */
function detail(s, h, source) {
  const vault = source === 'vault' ? s.personal : s.shared;
  return {
    ...row(s, h, source),
    key_path: h.key_path, dir: h.dir, notes: h.notes, sudo_mode: h.sudo_mode, run_as: h.run_as, updated_at: h.updated_at,
    secret_set: h.secret !== null, sudo_secret_set: h.sudo_secret !== null, run_as_secret_set: h.run_as_secret !== null,
    jump_host: h.jump_host, forwards: [...h.forwards], shell_integration: h.shell_integration,
    dependents: dependentsOf(s, vault, h.name),
  };
}

/** @param {{ name: string, user: string, host: string, port: number, auth: string, key_path?: string }} c */
function configDetail(c) {
  return {
    ...configRow(c), key_path: c.key_path ?? '', dir: '', notes: '', sudo_mode: '', run_as: '', updated_at: 0,
    secret_set: false, sudo_secret_set: false, run_as_secret_set: false, jump_host: '', forwards: [], shell_integration: false, dependents: [],
  };
}

/** @param {SshState} s */
function hostList(s) {
  const open = s.personal.open;
  /** @type {Record<string, unknown>} */
  const list = {
    locked: !open,
    revision: open ? s.personal.revision : '',
    hosts: [
      ...(open ? s.personal.hosts.map((h) => row(s, h, 'vault')) : []),
      ...(open && s.shared.state === 'open' ? s.shared.hosts.map((h) => row(s, h, 'shared')) : []),
      ...CONFIG_HOSTS.map(configRow),
    ],
    groups: open
      ? [
          ...[...s.personal.groups].sort(byName).map((g) => ({ ...g, source: 'vault' })),
          ...(s.shared.state === 'open' ? [...s.shared.groups].sort(byName).map((g) => ({ ...g, source: 'shared' })) : []),
        ]
      : [],
  };
  if (open) list.machines = [...s.machines].sort((a, b) => (a.machine_id < b.machine_id ? -1 : 1));
  if (open && s.shared.state !== 'none') {
    list.shared_locked = s.shared.state === 'shut';
    if (s.shared.state === 'unavailable') list.shared_unavailable = 'The team vault file cannot be read.';
    if (s.shared.state === 'absent') {
      list.shared_unavailable = 'There is no team vault yet.';
      list.shared_absent = true;
    }
  }
  return list;
}

/** @param {{ name: string }} a @param {{ name: string }} b */
const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

// ---- Checks ------------------------------------------------------------------------------

/** @param {string} field @param {string} message @param {Record<string, unknown>} [more] */
const fieldError = (field, message, more = {}) => new RequestError('bad_request', message, { field, ...more });

/** The text characters the vault refuses: controls, format characters and invisible fillers. @param {string} text */
function badChars(text) {
  return /[\p{Cc}\p{Cf}\u2800\u2028\u2029\uFE00-\uFE0F\u034F\u115F\u1160\u17B4\u17B5\u3164\uFFA0]/u.test(text);
}

/** @param {Record<string, any>} profile @param {string} key @param {number} [max] */
function text(profile, key, max = MAX_TEXT) {
  const v = profile[key];
  if (v === undefined) return '';
  if (typeof v !== 'string') throw fieldError(key, `${key} must be a text`);
  if (Buffer.byteLength(v, 'utf8') > max) throw fieldError(key, `${key} can be at most ${max} bytes`);
  if (key !== 'notes' && badChars(v)) throw fieldError(key, `${key} holds a character that is not allowed`);
  return v;
}

/** @param {Record<string, any>} profile @param {string} key */
function flag(profile, key) {
  const v = profile[key];
  if (v === undefined) return false;
  if (typeof v !== 'boolean') throw fieldError(key, `${key} must be true or false`);
  return v;
}

/** The daemon's own forward rule. @param {unknown} entry @param {number} index */
function checkForward(entry, index) {
  const label = `forward ${index + 1}`;
  const more = { index };
  if (typeof entry !== 'string') throw fieldError('forwards', `${label} must be a text`, more);
  const colon = entry.indexOf(':');
  if (colon < 0 || !['L', 'R', 'D'].includes(entry.slice(0, colon))) throw fieldError('forwards', `${label} must be L:, R: or D: followed by an ssh spec`, more);
  const spec = entry.slice(colon + 1);
  if (spec === '') throw fieldError('forwards', `${label} has an empty spec`, more);
  if (Buffer.byteLength(spec, 'utf8') > MAX_TEXT) throw fieldError('forwards', `${label} can be at most 255 bytes`, more);
  if (badChars(spec)) throw fieldError('forwards', `${label} holds a character that is not allowed`, more);
  if (spec.startsWith('-') || spec.includes(',') || /\s/u.test(spec))
    throw fieldError('forwards', `${label} cannot start with a hyphen or hold whitespace or a comma, which ssh would read as an option`, more);
  return entry;
}

/** @param {Record<string, any>} profile @param {string} key */
function texts(profile, key) {
  const v = profile[key] ?? [];
  if (!Array.isArray(v) || v.some((x) => typeof x !== 'string')) throw fieldError(key, `${key} must be a list of texts`);
  return /** @type {string[]} */ (v);
}

/**
 * The host a profile describes, checked against its vault; `before` is the stored host it
 * replaces (null when adding).
 * @param {SshState} s @param {Vault} vault @param {Record<string, any>} profile @param {StoredHost | null} before @param {boolean} shared
 * @param {import('./keepass.js').KeePassState} k
 */
function fromProfile(s, vault, profile, before, shared, k) {
  if (typeof profile !== 'object' || profile === null || Array.isArray(profile)) throw new RequestError('bad_request', 'profile must be an object');
  const name = text(profile, 'name').trim();
  if (name === '') throw fieldError('name', 'a host needs a name');
  if (vault.hosts.some((h) => h.name === name && h !== before)) throw fieldError('name', `there is already a host named ${name}`);
  const port = profile.port ?? 0;
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 0 || port > 65535) throw fieldError('port', 'port must be a whole number from 0 to 65535');
  const auth = text(profile, 'auth');
  if (!AUTHS.has(auth) && before?.auth !== auth) throw fieldError('auth', `auth must be agent, key or password`);
  const credentialsFrom = text(profile, 'credentials_from');
  const jump = text(profile, 'jump_host');
  for (const [key, target] of /** @type {const} */ ([['jump_host', jump], ['credentials_from', credentialsFrom]])) {
    if (target === '') continue;
    if (target === name) throw fieldError(key, `${key} cannot name the host itself`);
    if (!vault.hosts.some((h) => h.name === target)) throw fieldError(key, `there is no host named ${target} in this vault`);
  }
  const host = text(profile, 'host');
  const hostRef = Object.hasOwn(profile, 'keepass_refs') ? profile.keepass_refs?.host !== undefined : before?.keepass_refs.host !== undefined;
  if (host.trim() === '' && credentialsFrom === '' && !hostRef) throw fieldError('host', 'a host needs an address');
  if (host.startsWith('-')) throw fieldError('host', 'the address cannot start with a hyphen');
  const group = text(profile, 'group');
  if (group !== '' && !vault.groups.some((g) => g.id === group)) throw fieldError('group', 'there is no such group');
  const tags = [...new Set(texts(profile, 'tags').map((t) => t.trim()).filter((t) => t !== ''))];
  const forwards = texts(profile, 'forwards').map(checkForward);
  const hasPair = Object.hasOwn(profile, 'local_to');
  if (shared && hasPair) throw fieldError('local_to', 'the team vault has no machine routes');
  const next = stored({
    ...(before ?? {}),
    name, host, port, user: text(profile, 'user'), auth, key_path: text(profile, 'key_path'), dir: text(profile, 'dir'),
    tags, notes: text(profile, 'notes', MAX_NOTES), confirm: flag(profile, 'confirm'), sudo_mode: text(profile, 'sudo_mode'),
    run_as: text(profile, 'run_as'), jump_host: jump, forwards, credentials_from: credentialsFrom,
    shell_integration: flag(profile, 'shell_integration'), group, updated_at: Date.now(),
  });
  if (hasPair || before === null) {
    next.local_to = text(profile, 'local_to');
    next.local_to_name = next.local_to === '' ? '' : text(profile, 'local_to_name');
  }
  for (const key of SECRET_KEYS) {
    if (!Object.hasOwn(profile, key)) continue;
    const v = profile[key];
    if (v !== null && typeof v !== 'string') throw fieldError(key, `${key} must be a text or null`);
    next[key] = v === '' ? null : v;
  }
  if (Object.hasOwn(profile, 'keepass_refs')) next.keepass_refs = refsFromProfile(k, profile.keepass_refs, auth, before?.keepass_refs ?? {});
  else next.keepass_refs = { ...(before?.keepass_refs ?? {}) };
  // A host that borrows its credentials holds no secret and no link of its own.
  if (credentialsFrom !== '' && credentialsFrom !== before?.credentials_from) {
    next.secret = null;
    next.sudo_secret = null;
    next.keepass_refs = {};
  }
  return next;
}

/** The vault a write names, open, at the revision it was read at. @param {SshState} s @param {Record<string, any>} params @param {boolean} shared */
function writable(s, params, shared) {
  if (!s.personal.open) throw new RequestError('conflict', 'The vault is locked.');
  if (shared && s.shared.state !== 'open') throw new RequestError('conflict', 'The team vault is locked.');
  const vault = shared ? s.shared : s.personal;
  if (typeof params.revision !== 'string') throw new RequestError('bad_request', 'revision is required');
  if (params.revision !== vault.revision)
    throw new RequestError('conflict', 'The vault changed since it was read.', { revision: vault.revision });
  return vault;
}

/** @param {Vault} vault @param {string} name */
function found(vault, name) {
  const h = vault.hosts.find((x) => x.name === name);
  if (h === undefined) throw new RequestError('not_found', `there is no host named ${name}`);
  return h;
}

// ---- The plugin -----------------------------------------------------------------------------

/** The plugin row "plugins.list" shows. @param {SshState} s */
export function sshPlugin(s) {
  const open = s.personal.open;
  return {
    id: SSH_PLUGIN,
    title: 'SSH',
    description: 'SSH hosts for the development daemon',
    summary: open ? `${s.personal.hosts.length} hosts in the vault.` : 'The vault is locked.',
    enabled: true,
    status: { state: 'ready', detail: '/home/dev/.tarvo/plugins/ssh', unlocked: open },
    settings: [], workspace_settings: [], values: {}, workspace_values: {},
    commands: [
      { id: 'hosts', title: 'Manage hosts', description: 'Opens the SSH hosts window', scope: 'machine', opens: HOSTS_DIALOG },
      { id: 'connect', title: 'Connect to a host', description: 'Opens a terminal on the host', scope: 'machine', result: 'pane', picker: 'hosts' },
      { id: 'tunnel', title: 'Open the tunnel', description: 'Opens a terminal through the tunnel host', scope: 'machine', result: 'pane' },
      { id: 'share', title: 'Share host', description: 'Puts a host in the team vault', scope: 'machine', result: 'text', picker: 'hosts' },
      { id: 'unshare', title: 'Unshare host', description: 'Takes a host out of the team vault', scope: 'machine', result: 'text', picker: 'hosts' },
      { id: 'import', title: 'Import to personal', description: 'Copies a team host into your vault', scope: 'machine', result: 'text', picker: 'hosts' },
    ],
    tools: [], actions: [], recent: [],
    audit_path: '/home/dev/.tarvo/plugins/ssh/audit.log',
  };
}

/** The names the picker offers: the open vaults' hosts, then the config's. @param {SshState} s */
export function sshOptions(s) {
  const names = [
    ...(s.personal.open ? s.personal.hosts.map((h) => h.name) : []),
    ...(s.personal.open && s.shared.state === 'open' ? s.shared.hosts.map((h) => h.name) : []),
    ...CONFIG_HOSTS.map((c) => c.name),
  ];
  return [...new Set(names)].map((name) => ({ id: name, label: name, fields: [] }));
}

/**
 * The ssh command line a connect runs: the jump chain (or the machine route of a host local to
 * another machine, unless `direct`), then the destination.
 * @param {SshState} s @param {string} name @param {boolean} direct @param {string} machineId
 * @param {import('./keepass.js').KeePassState} k
 */
export function sshCommandLine(s, name, direct, machineId, k) {
  const pool = [...(s.personal.open ? s.personal.hosts : []), ...(s.shared.state === 'open' && s.personal.open ? s.shared.hosts : [])].map((h) => linked(h, k));
  const own = pool.find((h) => h.name === name);
  const config = CONFIG_HOSTS.find((c) => c.name === name);
  if (own === undefined && config === undefined) throw new RequestError('not_found', `there is no host named ${name}`);
  if (own === undefined) return `ssh ${name}`;
  const address = (/** @type {StoredHost} */ h) => {
    const from = h.credentials_from === '' ? h : pool.find((x) => x.name === h.credentials_from) ?? h;
    const port = from.port === 0 || from.port === 22 ? '' : `:${from.port}`;
    return `${from.user === '' ? '' : `${from.user}@`}${from.host}${port}`;
  };
  const chain = [];
  const seen = new Set([own.name]);
  for (let jump = own.jump_host; jump !== ''; ) {
    const hop = pool.find((h) => h.name === jump);
    if (hop === undefined || seen.has(hop.name)) break;
    seen.add(hop.name);
    chain.unshift(address(hop));
    jump = hop.jump_host;
  }
  if (!direct && own.local_to !== '' && own.local_to !== machineId) {
    const route = s.machines.find((m) => m.machine_id === own.local_to);
    const hop = route === undefined ? undefined : pool.find((h) => h.name === route.ssh_host);
    if (hop !== undefined) chain.unshift(address(hop));
  }
  const forwards = own.forwards.map((f) => ` -${f[0]} ${f.slice(2)}`).join('');
  const port = own.port === 0 || own.port === 22 ? '' : ` -p ${own.port}`;
  const target = own.credentials_from === '' ? `${own.user === '' ? '' : `${own.user}@`}${own.host}` : address(own).replace(/:\d+$/, '');
  return `ssh${chain.length > 0 ? ` -J ${chain.join(',')}` : ''}${port}${forwards} ${target}`;
}

/**
 * A host with its linked fields read from KeePass, as a dial would read them right before it
 * runs; a field that cannot be read refuses the connect with the daemon's sentence.
 * @param {StoredHost} h @param {import('./keepass.js').KeePassState} k @returns {StoredHost}
 */
function linked(h, k) {
  const refs = h.keepass_refs ?? {};
  if (REF_FIELDS.every((key) => refs[key] === undefined)) return h;
  const out = { ...h };
  for (const key of REF_FIELDS) {
    const ref = refs[key];
    if (ref === undefined || (key === 'secret' && h.auth !== 'key' && h.auth !== 'password')) continue;
    const value = refValue(k, ref, `${h.name}'s ${key}`);
    if (key === 'port') {
      if (!/^\d{1,5}$/.test(value) || Number(value) < 1 || Number(value) > 65535)
        throw new RequestError('unavailable', `${h.name}'s port from KeePass entry ${ref.title || ref.entry}: field invalid`);
      out.port = Number(value);
    } else if (key === 'host') out.host = value;
    else if (key === 'user') out.user = value;
  }
  return out;
}

/** @param {import('./control.js').DaemonContext} ctx */
function changed(ctx) {
  ctx.broadcast({ type: 'event', event: 'plugins.changed', plugin: SSH_PLUGIN });
}

/** @param {SshState} s @param {Record<string, unknown>} reply */
function withAudit(s, reply) {
  return s.auditWarning === null ? reply : { ...reply, audit_warning: s.auditWarning };
}

/** The unlock round: the next value the plugin wants, or the vault opened. @param {import('./control.js').DaemonContext} ctx @param {Record<string, string>} inputs */
export function sshUnlock(ctx, inputs) {
  const s = ctx.ssh;
  const text = (/** @type {string} */ message) => ({ result: { kind: 'text', message } });
  if (!s.personal.open) {
    if (s.personal.passphrase === null) {
      if (!Object.hasOwn(inputs, 'new_passphrase'))
        return { result: { kind: 'needs_input', field: { key: 'new_passphrase', title: 'New vault passphrase', secret: true, confirm: true, detail: 'Choose the passphrase that will lock the SSH vault on this machine.' } } };
      if (inputs.new_passphrase.length < 8) throw new RequestError('bad_request', 'the passphrase needs at least 8 characters');
      s.personal.passphrase = inputs.new_passphrase;
    } else {
      if (!Object.hasOwn(inputs, 'passphrase'))
        return { result: { kind: 'needs_input', field: { key: 'passphrase', title: 'Vault passphrase', secret: true } } };
      if (inputs.passphrase !== s.personal.passphrase) throw new RequestError('forbidden', 'That is not the vault passphrase.');
    }
    s.personal.open = true;
    changed(ctx);
    return text('The vault is open.');
  }
  if (s.shared.state === 'shut') {
    if (!Object.hasOwn(inputs, 'team_passphrase'))
      return { result: { kind: 'needs_input', field: { key: 'team_passphrase', title: 'Team passphrase', secret: true } } };
    if (inputs.team_passphrase !== TEAM_PASSPHRASE) throw new RequestError('forbidden', 'That is not the team passphrase.');
    s.shared.state = 'open';
    changed(ctx);
    return text('The team vault is open.');
  }
  if (s.shared.state === 'absent') {
    if (!Object.hasOwn(inputs, 'new_team_passphrase'))
      return { result: { kind: 'needs_input', field: { key: 'new_team_passphrase', title: 'New team passphrase', secret: true, confirm: true, detail: 'Everyone who syncs the team vault opens it with this passphrase.' } } };
    if (inputs.new_team_passphrase.length < 8) throw new RequestError('bad_request', 'the passphrase needs at least 8 characters');
    s.shared = { state: 'open', revision: revision(), groups: [], hosts: [] };
    changed(ctx);
    return text('The team vault was created.');
  }
  return text('The vault is open.');
}

/**
 * One move between the vaults ("share", "unshare", "import") as the plugin runs it.
 * @param {import('./control.js').DaemonContext} ctx @param {string} command @param {string} name @param {Record<string, string>} inputs
 */
export function sshMove(ctx, command, name, inputs) {
  const s = ctx.ssh;
  if (!s.personal.open) throw new RequestError('conflict', 'The vault is locked.');
  if (s.shared.state !== 'open') throw new RequestError('conflict', 'The team vault is locked.');
  const resolve = inputs.resolve;
  if (resolve !== undefined && !['replace', 'copy_as', 'rename_mine'].includes(resolve)) throw new RequestError('bad_request', 'resolve must be replace, copy_as or rename_mine');
  const newName = inputs.new_name?.trim();
  if (resolve === 'replace' && newName !== undefined) throw new RequestError('bad_request', 'a replace takes no new name');
  if ((resolve === 'copy_as' || resolve === 'rename_mine') && (newName === undefined || newName === '')) throw new RequestError('bad_request', 'a new name is needed');
  const [from, to] = command === 'import' ? [s.shared, s.personal] : [s.personal, s.shared];
  const host = found(from, name);
  if (command === 'unshare') {
    s.shared.hosts = s.shared.hosts.filter((h) => h !== host);
    s.shared.revision = revision();
    changed(ctx);
    return `${name} is no longer in the team vault.`;
  }
  const clash = to.hosts.find((h) => h.name === name);
  if (clash !== undefined && resolve === undefined) throw new RequestError('conflict', `the ${command === 'share' ? 'team' : 'personal'} vault already holds ${name}`);
  const landName = resolve === 'copy_as' ? /** @type {string} */ (newName) : name;
  if (to.hosts.some((h) => h.name === landName) && resolve === 'copy_as') throw new RequestError('bad_request', `there is already a host named ${landName}`);
  const jump = host.jump_host === '' ? undefined : from.hosts.find((h) => h.name === host.jump_host);
  const jumpMissing = jump !== undefined && !to.hosts.some((h) => h.name === jump.name);
  if (jumpMissing && inputs.with_jump !== jump?.name) throw new RequestError('bad_request', `${name} cannot be moved without its jump host ${host.jump_host}`);
  if (resolve === 'rename_mine') {
    if (to.hosts.some((h) => h.name === newName)) throw new RequestError('bad_request', `there is already a host named ${newName}`);
    const mine = /** @type {StoredHost} */ (clash);
    mine.name = /** @type {string} */ (newName);
  }
  const copy = stored({ ...host, name: landName, group: '', local_to: '', local_to_name: '', updated_at: Date.now(), tags: [...host.tags], forwards: [...host.forwards] });
  to.hosts = [...to.hosts.filter((h) => !(resolve === 'replace' && h.name === landName)), copy];
  if (jumpMissing && jump !== undefined) to.hosts.push(stored({ ...jump, group: '', local_to: '', local_to_name: '' }));
  to.revision = revision();
  changed(ctx);
  return command === 'share' ? `${landName} is in the team vault.` : `${landName} is in your vault.`;
}

/** The vault a group write names. @param {SshState} s @param {Record<string, any>} params */
function groupVault(s, params) {
  if (params.vault !== 'personal' && params.vault !== 'shared') throw new RequestError('bad_request', 'vault must be personal or shared');
  return writable(s, params, params.vault === 'shared');
}

/** @param {Record<string, any>} params @param {string} key */
function name(params, key) {
  const v = params[key];
  if (typeof v !== 'string' || v.trim() === '') throw fieldError(key, `${key} is required`);
  return v;
}

/** @type {Record<string, import('./control.js').Handler>} */
export const sshHandlers = {
  'ssh.hosts.list': (_params, ctx) => ({ ...hostList(ctx.ssh), machine_id: ctx.machineId }),
  'ssh.hosts.get': (params, ctx) => {
    const s = ctx.ssh;
    const wanted = idParam(params, 'name');
    if (s.personal.open) {
      const mine = s.personal.hosts.find((h) => h.name === wanted);
      if (mine) return { revision: s.personal.revision, host: detail(s, mine, 'vault') };
      const team = s.shared.state === 'open' ? s.shared.hosts.find((h) => h.name === wanted) : undefined;
      if (team) return { revision: s.shared.revision, host: detail(s, team, 'shared') };
    }
    const config = CONFIG_HOSTS.find((c) => c.name === wanted);
    if (config) return { revision: s.personal.open ? s.personal.revision : '', host: configDetail(config) };
    if (!s.personal.open) throw new RequestError('conflict', 'The vault is locked.');
    throw new RequestError('not_found', `there is no host named ${wanted}`);
  },
  'ssh.hosts.save': (params, ctx) => {
    const s = ctx.ssh;
    if (params.vault !== undefined && params.vault !== 'shared') throw new RequestError('bad_request', 'vault must be shared when given');
    const shared = params.vault === 'shared';
    const vault = writable(s, params, shared);
    const before = params.name === undefined ? null : found(vault, idParam(params, 'name'));
    const next = fromProfile(s, vault, params.profile, before, shared, ctx.keepass);
    // A host made from a KeePass entry takes the entry's password, read on this machine.
    if (params.keepass_entry !== undefined) {
      if (before !== null || shared || typeof params.keepass_entry !== 'string' || params.keepass_entry === '') {
        throw new RequestError('bad_request', 'keepass_entry names an entry, on a new host of the personal vault');
      }
      next.secret = entryPassword(ctx.keepass, params.keepass_entry);
    }
    if (before !== null && next.name !== before.name) {
      const dependents = dependentsOf(s, vault, before.name);
      if (dependents.length > 0) throw new RequestError('bad_request', `${before.name} is in use by ${dependents.map((d) => d.name).join(', ')}`, { dependents });
    }
    vault.hosts = before === null ? [...vault.hosts, next] : vault.hosts.map((h) => (h === before ? next : h));
    vault.revision = revision();
    changed(ctx);
    return withAudit(s, { revision: vault.revision, host: detail(s, next, shared ? 'shared' : 'vault') });
  },
  'ssh.hosts.duplicate': (params, ctx) => {
    const s = ctx.ssh;
    const vault = writable(s, params, false);
    const source = found(vault, idParam(params, 'name'));
    const copyName = name(params, 'new_name').trim();
    if (vault.hosts.some((h) => h.name === copyName)) throw fieldError('name', `there is already a host named ${copyName}`);
    const copy = stored({ ...source, name: copyName, tags: [...source.tags], forwards: [...source.forwards], updated_at: Date.now() });
    vault.hosts = [...vault.hosts, copy];
    vault.revision = revision();
    changed(ctx);
    return withAudit(s, { revision: vault.revision, host: detail(s, copy, 'vault') });
  },
  'ssh.hosts.remove': (params, ctx) => {
    const s = ctx.ssh;
    const vault = writable(s, params, false);
    const host = found(vault, idParam(params, 'name'));
    const dependents = dependentsOf(s, vault, host.name);
    if (dependents.length > 0) throw new RequestError('bad_request', `${host.name} is in use by ${dependents.map((d) => d.name).join(', ')}`, { dependents });
    vault.hosts = vault.hosts.filter((h) => h !== host);
    vault.revision = revision();
    changed(ctx);
    return withAudit(s, { revision: vault.revision });
  },
  'ssh.hosts.transfer_plan': (params, ctx) => {
    const s = ctx.ssh;
    const wanted = idParam(params, 'name');
    if (!s.personal.open) throw new RequestError('conflict', 'The vault is locked.');
    const mine = s.personal.hosts.find((h) => h.name === wanted);
    const team = s.shared.state === 'open' ? s.shared.hosts.find((h) => h.name === wanted) : undefined;
    if (mine === undefined && team === undefined) throw new RequestError('not_found', `there is no host named ${wanted}`);
    /** @param {StoredHost | undefined} h @param {Vault} from @param {Vault} to */
    const check = (h, from, to) => {
      if (h === undefined) return undefined;
      if (s.shared.state !== 'open') return { refusal: 'The team vault is locked.' };
      const jump = h.jump_host;
      return jump !== '' && from.hosts.some((x) => x.name === jump) && !to.hosts.some((x) => x.name === jump) ? { missing_jump: jump } : {};
    };
    /** @type {Record<string, unknown>} */
    const plan = { differs: mine !== undefined && team !== undefined && movable(mine) !== movable(team) };
    if (mine) plan.mine = detail(s, mine, 'vault');
    if (team) plan.team = detail(s, team, 'shared');
    const share = check(mine, s.personal, s.shared);
    const imp = check(team, s.shared, s.personal);
    if (share) plan.share = share;
    if (imp) plan.import = imp;
    return plan;
  },
  'ssh.groups.save': (params, ctx) => {
    const s = ctx.ssh;
    const vault = groupVault(s, params);
    const groupName = name(params, 'name').trim();
    let group;
    if (params.group_id !== undefined) {
      group = vault.groups.find((g) => g.id === params.group_id);
      if (group === undefined) throw new RequestError('not_found', 'there is no such group');
    }
    if (vault.groups.some((g) => g.name === groupName && g !== group)) throw fieldError('name', `there is already a group named ${groupName}`);
    if (group === undefined) {
      group = { id: `g_${randomBytes(4).toString('hex')}`, name: groupName };
      vault.groups = [...vault.groups, group];
    } else group.name = groupName;
    vault.revision = revision();
    changed(ctx);
    return withAudit(s, { revision: vault.revision, group: { ...group, source: params.vault === 'shared' ? 'shared' : 'vault' } });
  },
  'ssh.groups.remove': (params, ctx) => {
    const s = ctx.ssh;
    const vault = groupVault(s, params);
    const id = idParam(params, 'group_id');
    if (!vault.groups.some((g) => g.id === id)) throw new RequestError('not_found', 'there is no such group');
    vault.groups = vault.groups.filter((g) => g.id !== id);
    for (const h of vault.hosts) if (h.group === id) h.group = '';
    vault.revision = revision();
    changed(ctx);
    return withAudit(s, { revision: vault.revision });
  },
  'ssh.machines.save': (params, ctx) => {
    const s = ctx.ssh;
    const vault = writable(s, params, false);
    const id = idParam(params, 'machine_id');
    if (typeof params.name !== 'string') throw fieldError('name', 'name must be a text');
    const sshHost = name(params, 'ssh_host');
    const host = vault.hosts.find((h) => h.name === sshHost);
    if (host === undefined) throw fieldError('ssh_host', `there is no host named ${sshHost} in this vault`);
    if (host.local_to === id) throw fieldError('ssh_host', `${sshHost} is itself local to that machine`);
    const machine = { machine_id: id, name: params.name, ssh_host: sshHost };
    s.machines = [...s.machines.filter((m) => m.machine_id !== id), machine];
    vault.revision = revision();
    changed(ctx);
    return withAudit(s, { revision: vault.revision, machine });
  },
  'ssh.machines.remove': (params, ctx) => {
    const s = ctx.ssh;
    const vault = writable(s, params, false);
    const id = idParam(params, 'machine_id');
    if (!s.machines.some((m) => m.machine_id === id)) throw new RequestError('not_found', 'there is no route for that machine');
    s.machines = s.machines.filter((m) => m.machine_id !== id);
    vault.revision = revision();
    changed(ctx);
    return withAudit(s, { revision: vault.revision });
  },
  'ssh.vault.sync': (params, ctx) => vaultSync(params, ctx, (reply) => withAudit(ctx.ssh, reply)),
};

/**
 * The scripting hook POST /__devdaemon/ssh: {touch: "personal"|"shared"} moves a vault's
 * revision as another writer would, {lock: ...} locks it, {audit_warning} (text or null) makes
 * every later write report it, {sync_remote} sets a sync remote, {shared} sets the team vault's
 * state, {first_run: true} starts over with no personal vault; the sync's own keys are
 * `scriptVaultSync`'s.
 * @param {import('./control.js').DaemonContext} ctx @param {Record<string, any>} body
 */
export function scriptSsh(ctx, body) {
  if (body.first_run === true) ctx.ssh = initialSshState({ firstRun: true });
  const vaultOf = (/** @type {unknown} */ which) => (which === 'shared' ? ctx.ssh.shared : which === 'personal' ? ctx.ssh.personal : null);
  if (body.touch !== undefined) {
    const vault = vaultOf(body.touch);
    if (vault === null) throw new RequestError('bad_request', 'touch names personal or shared');
    vault.revision = revision();
  }
  if (body.lock !== undefined) {
    if (body.lock === 'personal') ctx.ssh.personal.open = false;
    else if (body.lock === 'shared') ctx.ssh.shared.state = 'shut';
    else throw new RequestError('bad_request', 'lock names personal or shared');
  }
  if (body.audit_warning !== undefined) ctx.ssh.auditWarning = typeof body.audit_warning === 'string' ? body.audit_warning : null;
  if (body.sync_remote !== undefined) ctx.ssh.sync = { remote: typeof body.sync_remote === 'string' ? body.sync_remote : null, confirmed: false, at: null };
  scriptVaultSync(ctx.ssh.sync, body);
  if (body.shared !== undefined) {
    if (!['shut', 'open', 'unavailable', 'absent', 'none'].includes(body.shared)) throw new RequestError('bad_request', 'shared is shut, open, unavailable, absent or none');
    ctx.ssh.shared.state = body.shared;
  }
  // A touch is another writer's change on disk: nobody tells this daemon's clients about it.
  if (body.lock !== undefined || body.shared !== undefined || body.first_run === true) changed(ctx);
  return { revision: ctx.ssh.personal.revision, shared_revision: ctx.ssh.shared.revision };
}

const digest = (/** @type {unknown} */ v) => (typeof v === 'string' ? `sha256:${createHash('sha256').update(v).digest('hex')}` : v);

/**
 * A request as the log keeps it: every typed secret and unlock input replaced by its SHA-256,
 * so a test can tell what was sent without the log holding it.
 * @param {string} type @param {Record<string, any>} params
 */
export function loggedSshParams(type, params) {
  if (type === 'ssh.hosts.save' && typeof params.profile === 'object' && params.profile !== null) {
    const profile = { ...params.profile };
    for (const key of SECRET_KEYS) if (Object.hasOwn(profile, key)) profile[key] = digest(profile[key]);
    return { ...params, profile };
  }
  if ((type === 'plugins.action' || type === 'plugins.run') && params.plugin === SSH_PLUGIN && typeof params.inputs === 'object' && params.inputs !== null) {
    const secretKeys = new Set(['passphrase', 'new_passphrase', 'team_passphrase', 'new_team_passphrase']);
    const inputs = Object.fromEntries(Object.entries(params.inputs).map(([k, v]) => [k, type === 'plugins.action' || secretKeys.has(k) ? digest(v) : v]));
    return { ...params, inputs };
  }
  return params;
}
