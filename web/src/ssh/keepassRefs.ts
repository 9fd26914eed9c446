// Host fields whose value the daemon reads from a KeePass entry right before it dials: the
// references as the daemon sends them, as a save sends them, and which entry fields may fill which
// host field.

import { asObject, hasOwn, isNonEmptyString, type JsonObject } from '../core/shape';

export const REF_FIELDS = ['host', 'port', 'user', 'secret'] as const;
export type RefField = (typeof REF_FIELDS)[number];

export interface KeePassRef {
  /** The database; empty for the one on the daemon's own machine. */
  db: string;
  /** The entry's UUID on a stored reference. */
  entry: string;
  /** The list id of an entry picked in this editor, which the daemon swaps for the UUID on save. */
  path?: string;
  field: string;
  title: string;
  field_label: string;
}

export type KeePassRefs = Partial<Record<RefField, KeePassRef>>;

export const KEEPASS_REFS_FEATURE = 'ssh_host_keepass_refs';

export const DEFAULT_FIELD: Readonly<Record<RefField, string>> = Object.freeze({
  host: 'url_host',
  port: 'url_port',
  user: 'username',
  secret: 'password',
});

const STANDARD_LABELS: Readonly<Record<string, string>> = Object.freeze({
  username: 'User name',
  password: 'Password',
  url_host: 'URL host',
  url_port: 'URL port',
});

const CUSTOM = 'custom:';

export function fieldLabel(field: string): string {
  const standard = hasOwn(STANDARD_LABELS, field) ? STANDARD_LABELS[field] : undefined;
  if (standard !== undefined) return standard;
  return field.startsWith(CUSTOM) ? field.slice(CUSTOM.length) : field;
}

/** A password is never offered as an address, a port or a user. */
export function refKindFits(target: RefField, field: string): boolean {
  return (
    field === DEFAULT_FIELD[target] || (field.startsWith(CUSTOM) && field.length > CUSTOM.length)
  );
}

function parseRef(raw: unknown): KeePassRef | null {
  const wrapper = asObject(raw);
  const o = asObject(wrapper?.keepass);
  if (!o) return null;
  if (typeof o.db !== 'string' || typeof o.entry !== 'string' || !isNonEmptyString(o.field)) {
    return null;
  }
  if (hasOwn(o, 'title') && typeof o.title !== 'string') return null;
  if (hasOwn(o, 'field_label') && typeof o.field_label !== 'string') return null;
  return {
    db: o.db,
    entry: o.entry,
    field: o.field,
    title: typeof o.title === 'string' ? o.title : '',
    field_label: typeof o.field_label === 'string' ? o.field_label : fieldLabel(o.field),
  };
}

/** The references of a host reply, or null when any known key is not the documented shape. */
export function parseKeePassRefs(raw: unknown): KeePassRefs | null {
  const o = asObject(raw);
  if (!o) return null;
  const refs: KeePassRefs = {};
  for (const key of REF_FIELDS) {
    if (!hasOwn(o, key)) continue;
    const ref = parseRef(o[key]);
    if (!ref) return null;
    refs[key] = ref;
  }
  return refs;
}

export function copyRefs(refs: KeePassRefs): KeePassRefs {
  const copy: KeePassRefs = {};
  for (const key of REF_FIELDS) {
    const ref = refs[key];
    if (ref) copy[key] = { ...ref };
  }
  return copy;
}

/** The daemon refuses a secret reference on an agent host; a hidden row keeps it in the draft. */
export function effectiveRefs(refs: KeePassRefs, auth: string): KeePassRefs {
  const copy = copyRefs(refs);
  if (auth !== 'key' && auth !== 'password') delete copy.secret;
  return copy;
}

/** Titles and labels are display only. */
export function sameRefs(a: KeePassRefs, b: KeePassRefs): boolean {
  return REF_FIELDS.every((key) => {
    const x = a[key];
    const y = b[key];
    if (!x || !y) return !x && !y;
    return x.db === y.db && x.entry === y.entry && x.path === y.path && x.field === y.field;
  });
}

export function refsOnWire(refs: KeePassRefs): JsonObject {
  const wire: JsonObject = {};
  for (const key of REF_FIELDS) {
    const ref = refs[key];
    if (!ref) continue;
    const keepass: JsonObject = { field: ref.field };
    if (ref.path !== undefined) keepass.path = ref.path;
    else keepass.entry = ref.entry;
    if (ref.db !== '') keepass.db = ref.db;
    if (ref.title !== '') keepass.title = ref.title;
    wire[key] = { keepass };
  }
  return wire;
}

/** A reference to an entry picked in this editor, named by its list id until the daemon saves it. */
export function pickedRef(
  entry: { readonly id: string; readonly title: string; readonly db?: string },
  field: string,
): KeePassRef {
  return {
    db: entry.db ?? '',
    entry: '',
    path: entry.id,
    field,
    title: entry.title,
    field_label: fieldLabel(field),
  };
}
