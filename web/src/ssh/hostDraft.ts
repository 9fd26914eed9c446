// The editable draft of one host, the exact `profile` a save sends, and the forward rules mirrored
// from the daemon so a bad value is marked before a round trip. A typed secret lives only in the
// draft until the request carrying it is sent; `withoutSecrets` drops it then.

import type { JsonObject } from '../core/shape';
import type { DraftAuth, DraftSudoMode, HostDetail, HostDraft, SecretChange } from './hostRecords';
import { copyRefs, effectiveRefs, refsOnWire, sameRefs } from './keepassRefs';

const KEEP: SecretChange = Object.freeze({ kind: 'keep' }) as SecretChange;

export function emptyDraft(): HostDraft {
  return {
    name: '',
    host: '',
    // 0 is the wire's default; storing 22 would pin a host to a port nobody chose.
    port: 0,
    user: '',
    auth: 'password',
    key_path: '',
    dir: '',
    tags: [],
    notes: '',
    confirm: false,
    sudo_mode: '',
    run_as: '',
    secret: KEEP,
    sudo_secret: KEEP,
    run_as_secret: KEEP,
    jump_host: '',
    forwards: [],
    credentials_from: '',
    shell_integration: false,
    group: '',
    local_to: '',
    local_to_name: '',
    keepass_refs: {},
  };
}

export function draftFrom(detail: HostDetail): HostDraft {
  return {
    name: detail.name,
    host: detail.host,
    port: detail.port,
    user: detail.user,
    // An empty auth is how the daemon connects as the agent; other words are kept as stored.
    auth: detail.auth === '' ? 'agent' : detail.auth,
    key_path: detail.key_path,
    dir: detail.dir,
    tags: [...detail.tags],
    notes: detail.notes,
    confirm: detail.confirm,
    sudo_mode: detail.sudo_mode,
    run_as: detail.run_as,
    secret: KEEP,
    sudo_secret: KEEP,
    run_as_secret: KEEP,
    jump_host: detail.jump_host,
    forwards: [...detail.forwards],
    credentials_from: detail.credentials_from,
    shell_integration: detail.shell_integration,
    group: detail.group,
    local_to: detail.local_to ?? '',
    local_to_name: detail.local_to_name ?? '',
    keepass_refs: copyRefs(detail.keepass_refs ?? {}),
  };
}

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

const PLAIN_FIELDS = [
  'name',
  'host',
  'port',
  'user',
  'auth',
  'key_path',
  'dir',
  'notes',
  'confirm',
  'sudo_mode',
  'run_as',
  'jump_host',
  'credentials_from',
  'shell_integration',
  'group',
  'local_to',
  'local_to_name',
] as const satisfies readonly (keyof HostDraft)[];

export function isDirty(draft: HostDraft, baseline: HostDraft): boolean {
  if ([draft.secret, draft.sudo_secret, draft.run_as_secret].some((s) => s.kind !== 'keep')) {
    return true;
  }
  if (!sameList(draft.tags, baseline.tags) || !sameList(draft.forwards, baseline.forwards)) {
    return true;
  }
  if (!sameRefs(draft.keepass_refs, baseline.keepass_refs)) return true;
  return PLAIN_FIELDS.some((key) => draft[key] !== baseline[key]);
}

export function knownAuth(draft: HostDraft): DraftAuth | null {
  const { auth } = draft;
  return auth === 'agent' || auth === 'key' || auth === 'password' ? auth : null;
}

export function knownSudoMode(draft: HostDraft): DraftSudoMode | null {
  const mode = draft.sudo_mode;
  return mode === '' || mode === 'nopasswd' || mode === 'password' ? mode : null;
}

/** A set link blanks the borrower's own secrets, the one change the daemon cannot undo. */
export function linksNewTarget(draft: HostDraft, baseline: HostDraft): boolean {
  return draft.credentials_from !== '' && draft.credentials_from !== baseline.credentials_from;
}

/** An empty replacement is a clear: a stored empty password is one nobody can see or use. */
function secretOnWire(change: SecretChange): string | null | undefined {
  if (change.kind === 'keep') return undefined;
  if (change.kind === 'clear' || change.value === '') return null;
  return change.value;
}

/**
 * The `profile` of a save, built key by key so that a field added to the draft later cannot reach
 * the daemon without someone deciding it should.
 */
export function toWire(
  draft: HostDraft,
  baseline?: HostDetail,
  options: { shared?: boolean } = {},
): JsonObject {
  const wire: JsonObject = {
    name: draft.name,
    host: draft.host,
    port: draft.port,
    user: draft.user,
    auth: draft.auth,
    key_path: draft.key_path,
    dir: draft.dir,
    tags: [...draft.tags],
    notes: draft.notes,
    confirm: draft.confirm,
    sudo_mode: draft.sudo_mode,
    run_as: draft.run_as,
    jump_host: draft.jump_host,
    forwards: [...draft.forwards],
    credentials_from: draft.credentials_from,
    shell_integration: draft.shell_integration,
    group: draft.group,
  };
  if (!options.shared) {
    const pairChanged =
      !baseline ||
      draft.local_to !== (baseline.local_to ?? '') ||
      draft.local_to_name !== (baseline.local_to_name ?? '');
    if (pairChanged) {
      wire.local_to = draft.local_to;
      wire.local_to_name = draft.local_to === '' ? '' : draft.local_to_name;
    }
  }
  const refs = effectiveRefs(draft.keepass_refs, draft.auth);
  const stored = baseline ? effectiveRefs(baseline.keepass_refs ?? {}, baseline.auth) : {};
  if (!sameRefs(refs, stored)) wire.keepass_refs = refsOnWire(refs);
  for (const key of ['secret', 'sudo_secret', 'run_as_secret'] as const) {
    const value = secretOnWire(draft[key]);
    if (value !== undefined) wire[key] = value;
  }
  return wire;
}

export function withoutSecrets(draft: HostDraft): HostDraft {
  return {
    ...draft,
    tags: [...draft.tags],
    forwards: [...draft.forwards],
    keepass_refs: copyRefs(draft.keepass_refs),
    secret: KEEP,
    sudo_secret: KEEP,
    run_as_secret: KEEP,
  };
}

export const FORWARD_KINDS = ['L', 'R', 'D'] as const;
const SPEC_MAX_BYTES = 255;

// The daemon's text-character rule as far as a browser can see it: control and format
// characters, the line and paragraph separators, the variation selectors and the other
// default-ignorable code points.
const CONTROL_OR_FORMAT = /[\p{Cc}\p{Cf}]/u;
const FORBIDDEN_RANGES: readonly (readonly [number, number])[] = [
  [0x034f, 0x034f],
  [0x115f, 0x1160],
  [0x17b4, 0x17b5],
  [0x2028, 0x2029],
  [0x2065, 0x2065],
  [0x2800, 0x2800],
  [0x3164, 0x3164],
  [0xfe00, 0xfe0f],
  [0xffa0, 0xffa0],
  [0xfff0, 0xfff8],
  [0xe0000, 0xe0000],
  [0xe0002, 0xe001f],
  [0xe0080, 0xe00ff],
  [0xe0100, 0xe01ef],
  [0xe01f0, 0xe0fff],
];

function holdsForbidden(text: string): boolean {
  if (CONTROL_OR_FORMAT.test(text)) return true;
  for (const char of text) {
    const code = char.codePointAt(0) ?? 0;
    if (FORBIDDEN_RANGES.some(([lo, hi]) => code >= lo && code <= hi)) return true;
  }
  return false;
}

/** The sentence the daemon would refuse the entry with, or null. */
export function checkForwardSpec(entry: string, label = 'a forward'): string | null {
  const colon = entry.indexOf(':');
  const kind = colon < 0 ? '' : entry.slice(0, colon);
  if (!(FORWARD_KINDS as readonly string[]).includes(kind)) {
    return `${label} must be L:, R: or D: followed by an ssh spec`;
  }
  const spec = entry.slice(colon + 1);
  if (spec === '') return `${label} has an empty spec`;
  if (new TextEncoder().encode(spec).length > SPEC_MAX_BYTES) {
    return `${label} can be at most ${SPEC_MAX_BYTES} bytes`;
  }
  if (holdsForbidden(spec)) return `${label} holds a character that is not allowed`;
  if (spec.startsWith('-') || spec.includes(',') || /\s/u.test(spec)) {
    return `${label} cannot start with a hyphen or hold whitespace or a comma, which ssh would read as an option`;
  }
  return null;
}

function isPort(part: string): boolean {
  if (!/^[0-9]+$/.test(part)) return false;
  const value = Number(part);
  return value >= 1 && value <= 65535;
}

/** One forward in words, or null when it does not split into ports and a host. */
export function forwardHint(entry: string): string | null {
  const colon = entry.indexOf(':');
  if (colon < 0) return null;
  const kind = entry.slice(0, colon);
  const parts = entry.slice(colon + 1).split(':');
  const [first = '', second = ''] = parts;
  if (kind === 'D') {
    if (parts.length === 1 && isPort(first)) return `SOCKS on ${first}`;
    if (parts.length === 2 && isPort(second)) return `SOCKS on ${second} on ${first}`;
    return null;
  }
  if (kind !== 'L' && kind !== 'R') return null;
  if (parts.length !== 3 && parts.length !== 4) return null;
  const [bind = '', port = '', host = '', hostPort = ''] =
    parts.length === 4 ? parts : ['', ...parts];
  if (!isPort(port) || !isPort(hostPort) || host === '') return null;
  const side = kind === 'L' ? 'local' : 'remote';
  return `${side} ${port} to ${host}:${hostPort}${parts.length === 4 ? ` on ${bind}` : ''}`;
}
