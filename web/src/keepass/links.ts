// Bridges between a KeePass entry and an SSH host of the same machine: reading an entry's URL as
// an SSH target, whether an entry is ready to become a host, the seed of the host editor, which
// entry fields may fill which host field, and what a failed connect said about KeePass.

import { asObject, isNonEmptyString } from '../core/shape';
import { emptyDraft } from '../ssh/hostDraft';
import type { HostDraft } from '../ssh/hostRecords';
import {
  fieldLabel,
  pickedRef,
  refKindFits,
  type KeePassRef,
  type RefField,
} from '../ssh/keepassRefs';
import type { KeePassEntry } from './records';

export const SSH_FROM_KEEPASS_FEATURE = 'ssh_host_from_keepass';

export interface SshTarget {
  host: string;
  port: number;
  user?: string;
}

export type ParsedTarget =
  { kind: 'ok'; target: SshTarget } | { kind: 'web'; scheme: string } | { kind: 'unreadable' };

const HOST_NAME = /^[A-Za-z0-9._-]+$/;
const IP6 = /^[0-9A-Fa-f:.]+$/;

function portOf(text: string): number | null {
  if (!/^\d{1,5}$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : null;
}

export function parseSshTarget(url: string): ParsedTarget {
  let text = url.trim();
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(text);
  if (scheme !== null) {
    const name = (scheme[1] ?? '').toLowerCase();
    if (name !== 'ssh') return { kind: 'web', scheme: name };
    text = text.slice(scheme[0].length);
  }
  const cut = text.search(/[/?#]/);
  if (cut >= 0) text = text.slice(0, cut);
  let user: string | undefined;
  const at = text.lastIndexOf('@');
  if (at >= 0) {
    // A password written into the URL is dropped, never kept.
    const userPart = (text.slice(0, at).split(':')[0] ?? '').trim();
    if (userPart === '' || /[\s@/:]/.test(userPart)) return { kind: 'unreadable' };
    user = userPart;
    text = text.slice(at + 1);
  }
  if (text === '') return { kind: 'unreadable' };
  let host: string;
  let port = 0;
  const bracket = /^\[([^\]]*)\](?::(.*))?$/.exec(text);
  if (bracket !== null) {
    host = bracket[1] ?? '';
    if (!IP6.test(host)) return { kind: 'unreadable' };
    if (bracket[2] !== undefined) {
      const p = portOf(bracket[2]);
      if (p === null) return { kind: 'unreadable' };
      port = p;
    }
  } else if ((text.match(/:/g) ?? []).length > 1) {
    if (!IP6.test(text)) return { kind: 'unreadable' };
    host = text;
  } else {
    const [h, p] = text.split(':');
    host = h ?? '';
    if (!HOST_NAME.test(host)) return { kind: 'unreadable' };
    if (p !== undefined) {
      const n = portOf(p);
      if (n === null) return { kind: 'unreadable' };
      port = n;
    }
  }
  if (host === '') return { kind: 'unreadable' };
  return { kind: 'ok', target: user === undefined ? { host, port } : { host, port, user } };
}

export interface EntryFacts {
  username?: string;
  url?: string;
  has_password?: boolean;
}

export type Readiness =
  | { kind: 'ready'; target: SshTarget; user: string }
  | { kind: 'needs_url'; unreadable: boolean }
  | { kind: 'web'; scheme: string }
  | { kind: 'incomplete'; missing: 'user' | 'password' | 'both' };

export function entryReadiness(facts: EntryFacts): Readiness {
  const url = facts.url?.trim() ?? '';
  const parsed = url === '' ? null : parseSshTarget(url);
  if (parsed?.kind === 'web') return { kind: 'web', scheme: parsed.scheme };
  const own = facts.username?.trim() ?? '';
  const user = own !== '' ? own : parsed?.kind === 'ok' ? (parsed.target.user ?? '') : '';
  const password = facts.has_password === true;
  if (user === '' || !password)
    return {
      kind: 'incomplete',
      missing: user === '' && !password ? 'both' : user === '' ? 'user' : 'password',
    };
  if (parsed === null || parsed.kind !== 'ok')
    return { kind: 'needs_url', unreadable: parsed !== null };
  return { kind: 'ready', target: parsed.target, user };
}

export function readinessBadge(facts: EntryFacts): string | null {
  const r = entryReadiness(facts);
  if (r.kind === 'ready') return 'SSH';
  if (r.kind === 'needs_url') return 'URL?';
  if (r.kind === 'web') return r.scheme;
  return null;
}

export function readinessReason(r: Readiness): string | null {
  switch (r.kind) {
    case 'ready':
      return null;
    case 'needs_url':
      return r.unreadable
        ? 'The URL cannot be read as an SSH host. Use ssh://host:port, host:port or a host name.'
        : "This entry has no URL. Add the server's address (ssh://host:port or a host name) in KeePass.";
    case 'web':
      return `The URL is a web address (${r.scheme}), not an SSH host.`;
    default:
      return r.missing === 'both'
        ? 'This entry needs a user name and a password.'
        : r.missing === 'user'
          ? 'This entry has no user name.'
          : 'This entry has no password.';
  }
}

export function entryFacts(entry: KeePassEntry): EntryFacts {
  const value = (key: string) => entry.fields.find((f) => f.key === key)?.value;
  const facts: EntryFacts = {};
  const user = value('UserName');
  const url = value('URL');
  if (user !== undefined) facts.username = user;
  if (url !== undefined) facts.url = url;
  if (entry.fields.some((f) => f.key === 'Password')) facts.has_password = true;
  return facts;
}

export interface HostSeed {
  entry: string;
  title: string;
  draft: HostDraft;
  refs?: true;
}

export function seedFromEntry(entry: KeePassEntry, refs: boolean): HostSeed | null {
  const facts = entryFacts(entry);
  const r = entryReadiness(facts);
  if (r.kind !== 'ready') return null;
  const title = entry.title.trim();
  const draft: HostDraft = {
    ...emptyDraft(),
    name: title,
    host: r.target.host,
    port: r.target.port,
    user: r.user,
    auth: 'password',
  };
  const seed: HostSeed = { entry: entry.id, title: title === '' ? entry.id : title, draft };
  if (refs) {
    const ref = (field: string): KeePassRef =>
      pickedRef({ id: entry.id, title: seed.title }, field);
    draft.keepass_refs = { host: ref('url_host'), secret: ref('password') };
    if (r.target.port !== 0) draft.keepass_refs.port = ref('url_port');
    if ((facts.username?.trim() ?? '') !== '') draft.keepass_refs.user = ref('username');
    seed.refs = true;
  }
  return seed;
}

export function isHostSeed(value: unknown): value is HostSeed {
  const o = asObject(value);
  if (o === null || !isNonEmptyString(o.entry) || typeof o.title !== 'string') return false;
  const d = asObject(o.draft);
  return (
    d !== null &&
    typeof d.name === 'string' &&
    typeof d.host === 'string' &&
    typeof d.user === 'string' &&
    typeof d.port === 'number' &&
    d.auth === 'password'
  );
}

export function fromEntryNote(title: string, refs: boolean): string {
  return refs
    ? `Linked to the KeePass entry ${title}: user, password, host and port follow the entry, so a change in KeePass needs no edit here. Nothing is copied or shown.`
    : `Prefilled from the KeePass entry ${title}. Check it and save; the password is copied inside Tarvo and never shown.`;
}

export const secretFromEntry = (title: string) => `From the KeePass entry ${title} when you save`;

export interface ClashRow {
  name: string;
  host: string;
  user: string;
  port: number;
}

export function addressClash(rows: readonly ClashRow[], draft: HostDraft): ClashRow | null {
  const host = draft.host.trim().toLowerCase();
  const user = draft.user.trim();
  const port = draft.port === 0 ? 22 : draft.port;
  return (
    rows.find(
      (r) =>
        r.host.trim().toLowerCase() === host &&
        r.user === user &&
        (r.port === 0 ? 22 : r.port) === port,
    ) ?? null
  );
}

export const clashLine = (row: ClashRow) =>
  `${row.name} already signs in as ${row.user} at ${row.host}. Saving adds a second host for the same login.`;

export interface FieldChoice {
  field: string;
  label: string;
}

const NOT_CUSTOM = new Set(['Title', 'UserName', 'Password', 'URL', 'Notes', 'otp', 'totp']);

export function fieldChoices(entry: KeePassEntry, target: RefField): FieldChoice[] {
  const keys = entry.fields.map((f) => f.key);
  const kinds: string[] = [];
  if (keys.includes('UserName')) kinds.push('username');
  if (keys.includes('Password')) kinds.push('password');
  if (keys.includes('URL')) kinds.push('url_host', 'url_port');
  for (const key of keys) if (!NOT_CUSTOM.has(key)) kinds.push(`custom:${key}`);
  return kinds
    .filter((field) => refKindFits(target, field))
    .map((field) => ({ field, label: fieldLabel(field) }));
}

export type KeePassErrorKind =
  'keepass_locked' | 'entry_gone' | 'field_empty' | 'database_not_here' | 'field_invalid';

const MARKS: readonly [string, KeePassErrorKind][] = [
  ['KeePass locked', 'keepass_locked'],
  ['entry gone', 'entry_gone'],
  ['field empty', 'field_empty'],
  ['database not on this machine', 'database_not_here'],
  ['field invalid', 'field_invalid'],
];

export function keepassErrorKind(message: string): KeePassErrorKind | null {
  if (!message.includes('from KeePass entry') && !message.startsWith('KeePass locked')) return null;
  return MARKS.find(([mark]) => message.includes(mark))?.[1] ?? null;
}

export function chipText(ref: KeePassRef): string {
  return `${ref.title === '' ? 'KeePass entry' : ref.title} / ${ref.field_label || fieldLabel(ref.field)}`;
}

export function chipTitle(ref: KeePassRef): string {
  return ref.db === '' ? 'From KeePass on this machine' : `From KeePass database ${ref.db}`;
}

export type SshHostTarget = { machineId: string; refs?: true } | { reason: string };

export const TOO_OLD_LINE =
  "This machine's Tarvo daemon is too old to create an SSH host from an entry.";
export const switchToLine = (name: string) =>
  `This database is read from ${name}. Switch to ${name} to create an SSH host from it.`;

export const CONNECT_LOCKED_HINT =
  'KeePass is locked on this machine. Unlock it and connect again.';
export const CONNECT_GONE_HINT =
  'The KeePass entry this host takes a value from is gone. Pick another entry, or type the value instead.';
export const CONNECT_REFS_HINT =
  'This host takes values from KeePass. If KeePass is locked, unlock it and connect again.';

export interface ConnectHint {
  text: string;
  /** The hint offers "Unlock KeePass". */
  unlock: boolean;
}

/** What a failed connect says about KeePass; `failedLine` is the window's own "failed" sentence. */
export function keepassConnectHint(
  error: string | null,
  hasRefs: boolean,
  failedLine: string,
): ConnectHint | null {
  if (error === null || error === '') return null;
  const kind = keepassErrorKind(error);
  if (kind === 'keepass_locked') return { text: CONNECT_LOCKED_HINT, unlock: true };
  if (kind === 'entry_gone') return { text: CONNECT_GONE_HINT, unlock: false };
  if (kind === null && hasRefs && error === failedLine)
    return { text: CONNECT_REFS_HINT, unlock: true };
  return null;
}
