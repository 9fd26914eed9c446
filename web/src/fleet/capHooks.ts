// Shared hooks: a hook travels as a plugin "hook-{item}" whose field may say where it was written
// and what it runs. Before one is approved the commands it will really run are read from the held
// hooks/hooks.json, its bytes checked against the verified file list; the `hook` value in the
// field is only what the sharer says. Also the reading of a member's adapting reports, the gates
// of an adapted version's approval, and the escaping every untrusted text goes through.

import { ControlError } from '../core/controlError';
import { asObject } from '../core/shape';
import type { HookCommandEntry, HookPlan, HookRead } from '../settings/hookDiff';
import { sha256Hex, type ManifestFile } from './capDigests';

export const HOOK_FILE_MAX_BYTES = 1_048_576;
export const CONTENT_CHUNK_BYTES = 524_288;
/** The longest base64 text of one chunk. */
const MAX_CHUNK_TEXT = 4 * Math.ceil(CONTENT_CHUNK_BYTES / 3);
export const MAX_REVIEW_FILES = 200;

export const HOOKS_JSON = 'hooks/hooks.json';
export const PLUGIN_JSON = '.claude-plugin/plugin.json';

// ---- the field's hook value --------------------------------------------------------------------

export type HookOs = 'linux' | 'darwin' | 'windows';

export interface HookValueRow {
  event: string;
  matcher?: string;
  command: string;
}

export interface HookValue {
  os: HookOs;
  rows: HookValueRow[];
  programs: string[];
  adapt?: string[];
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);

/** The field's `hook`, or null when anything in it is malformed. */
export function parseHookValue(raw: unknown): HookValue | null {
  const v = asObject(raw);
  if (v === null) return null;
  if (v.os !== 'linux' && v.os !== 'darwin' && v.os !== 'windows') return null;
  if (!Array.isArray(v.rows) || v.rows.length === 0 || !isTextList(v.programs)) return null;
  const rows: HookValueRow[] = [];
  for (const item of v.rows) {
    const r = asObject(item);
    if (r === null || !isText(r.event) || !isText(r.command)) return null;
    if (r.matcher !== undefined && !isText(r.matcher)) return null;
    rows.push(
      r.matcher === undefined
        ? { event: r.event, command: r.command }
        : {
            event: r.event,
            matcher: r.matcher,
            command: r.command,
          },
    );
  }
  const out: HookValue = { os: v.os, rows, programs: [...v.programs] };
  if (v.adapt !== undefined) {
    if (!isTextList(v.adapt)) return null;
    out.adapt = [...v.adapt];
  }
  return out;
}

export const isHookName = (name: string): boolean => name.startsWith('hook-');

/** "hook-{item}" is shown as "{item}"; a name that is exactly "hook-" stays. */
export const hookItemName = (name: string): string =>
  isHookName(name) && name.length > 5 ? name.slice(5) : name;

/** Whether approving this item needs its commands read first. */
export function needsHookCommands(
  kind: string,
  name: string,
  files: readonly ManifestFile[] | null,
  hook: unknown,
): boolean {
  if (kind !== 'plugin') return false;
  if (isHookName(name) || parseHookValue(hook) !== null) return true;
  return files?.some((f) => f.path === HOOKS_JSON) ?? false;
}

// ---- reading held files ------------------------------------------------------------------------

export type ContentProbe = (
  type: 'fleet.content.read',
  params: Record<string, unknown>,
) => Promise<unknown>;

/** A read that broke the content protocol or the manifest's size. */
export class ContentReadError extends Error {
  constructor(
    message: string,
    readonly tooLong = false,
  ) {
    super(message);
    this.name = 'ContentReadError';
  }
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function decodeBase64(text: string): Uint8Array | null {
  if (!BASE64.test(text)) return null;
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/**
 * One held file, chunk by chunk from offset 0 until `done`: each reply's `data` within one
 * chunk's base64 length, at the offset asked, decoding to at most one chunk, never past the
 * manifest's size; an empty chunk without `done` is a bad read.
 */
export async function readContentFile(
  probe: ContentProbe,
  digest: string,
  path: string,
  size?: number,
): Promise<Uint8Array> {
  const chunks: Uint8Array[] = [];
  let offset = 0;
  for (;;) {
    const reply = asObject(await probe('fleet.content.read', { digest, path, offset }));
    const data = reply?.data;
    if (!isText(data) || data.length > MAX_CHUNK_TEXT) throw new ContentReadError('bad chunk');
    if (reply?.offset !== offset) throw new ContentReadError('chunk at another offset');
    const bytes = decodeBase64(data);
    if (bytes === null || bytes.length > CONTENT_CHUNK_BYTES)
      throw new ContentReadError('bad chunk');
    offset += bytes.length;
    if (size !== undefined && offset > size)
      throw new ContentReadError('file larger than its manifest says', true);
    chunks.push(bytes);
    const done = reply?.done === true;
    if (done) break;
    if (bytes.length === 0) throw new ContentReadError('empty chunk before the end');
  }
  const out = new Uint8Array(offset);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// ---- hooks.json --------------------------------------------------------------------------------

const shownValue = (v: unknown): string => (typeof v === 'string' ? v : JSON.stringify(v));

/**
 * The plan of a hooks.json: an object whose `hooks` maps events to arrays of groups, each group
 * an object with a `hooks` array and an optional text `matcher`, each hook an object with a text
 * `type`. Nothing is dropped: every other key of a hook or its group is listed as an extra.
 */
export function parseHooksJson(text: string): HookPlan | null {
  let root: unknown;
  try {
    root = JSON.parse(text);
  } catch {
    return null;
  }
  const top = asObject(root);
  const events = asObject(top?.hooks);
  if (top === null || events === null) return null;
  const entries: HookCommandEntry[] = [];
  for (const [event, groups] of Object.entries(events)) {
    if (!Array.isArray(groups)) return null;
    for (const g of groups) {
      const group = asObject(g);
      if (group === null || !Array.isArray(group.hooks)) return null;
      if (group.matcher !== undefined && !isText(group.matcher)) return null;
      const groupExtra = Object.keys(group)
        .filter((k) => k !== 'hooks' && k !== 'matcher')
        .map((k) => ({ key: k, text: shownValue(group[k]) }));
      for (const h of group.hooks) {
        const hook = asObject(h);
        if (hook === null || !isText(hook.type)) return null;
        const extras = [
          ...groupExtra,
          ...Object.keys(hook)
            .filter((k) => k !== 'type' && k !== 'command' && k !== 'timeout')
            .map((k) => ({ key: k, text: shownValue(hook[k]) })),
        ];
        const command = isText(hook.command) ? hook.command : '';
        if (hook.command !== undefined && !isText(hook.command))
          extras.push({ key: 'command', text: shownValue(hook.command) });
        const timeout = typeof hook.timeout === 'number' ? hook.timeout : undefined;
        if (hook.timeout !== undefined && timeout === undefined)
          extras.push({ key: 'timeout', text: shownValue(hook.timeout) });
        const entry: HookCommandEntry = {
          event,
          command,
          type: hook.type,
          plain: hook.type === 'command' && command !== '' && extras.length === 0,
          extras,
        };
        if (group.matcher !== undefined) entry.matcher = group.matcher;
        if (timeout !== undefined) entry.timeout = timeout;
        entries.push(entry);
      }
    }
  }
  if (entries.length === 0) return null;
  const extraKeys = Object.keys(top)
    .filter((k) => k !== 'hooks')
    .map((k) => ({ key: k, text: shownValue(top[k]) }));
  return { entries, extraKeys, allPlain: extraKeys.length === 0 && entries.every((e) => e.plain) };
}

// ---- reading a hook's commands -----------------------------------------------------------------

/** Reads one held file of a content digest, up to its listed size. */
export type ContentFileReader = (digest: string, path: string, size: number) => Promise<Uint8Array>;

type Checked = { ok: true; text: string } | { ok: false; read: HookRead };

const failed = (
  reason: 'missing' | 'unreadable' | 'not_connected',
  detail?: 'too_large' | 'plugin_json',
): HookRead =>
  detail === undefined ? { state: 'failed', reason } : { state: 'failed', reason, detail };

/** One file read and checked against its manifest entry: size, cap, hash, then UTF-8. */
async function readChecked(
  read: ContentFileReader,
  digest: string,
  file: ManifestFile,
  detail?: 'plugin_json',
): Promise<Checked> {
  if (file.size > HOOK_FILE_MAX_BYTES)
    return { ok: false, read: failed('unreadable', 'too_large') };
  let bytes: Uint8Array;
  try {
    bytes = await read(digest, file.path, file.size);
  } catch (error) {
    if (error instanceof ContentReadError && error.tooLong)
      return { ok: false, read: { state: 'mismatch' } };
    return { ok: false, read: failed('unreadable', detail) };
  }
  if (bytes.length !== file.size || bytes.length > HOOK_FILE_MAX_BYTES)
    return { ok: false, read: { state: 'mismatch' } };
  const sum = await sha256Hex(bytes);
  if (sum === null) return { ok: false, read: failed('unreadable', detail) };
  if (sum !== file.sha256) return { ok: false, read: { state: 'mismatch' } };
  try {
    return { ok: true, text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) };
  } catch {
    return { ok: false, read: failed('unreadable', detail) };
  }
}

const inLayout = (path: string) =>
  path === PLUGIN_JSON || path === HOOKS_JSON || (path.startsWith('scripts/') && path.length > 8);
const PLUGIN_OWN_KEYS = new Set(['name', 'description']);
const PLUGIN_HOOK_KEYS = ['hooks', 'mcpServers', 'lspServers'];

/**
 * The commands a hook plugin will run, from its held hooks.json checked against the verified
 * file list; never throws. A hook by name needs a plugin.json holding only "name" and
 * "description" (else its keys are listed), and lists files beyond its layout; another plugin
 * lists only the plugin.json keys that add hooks or servers.
 */
export async function readHookCommands(
  read: ContentFileReader | null,
  digest: string,
  files: readonly ManifestFile[],
  hookNamed: boolean,
): Promise<HookRead> {
  try {
    const hooksFile = files.find((f) => f.path === HOOKS_JSON);
    if (hooksFile === undefined) return failed('missing');
    if (read === null) return failed('not_connected');
    const hooks = await readChecked(read, digest, hooksFile);
    if (!hooks.ok) return hooks.read;
    const plan = parseHooksJson(hooks.text);
    if (plan === null) return failed('unreadable');
    const pluginFile = files.find((f) => f.path === PLUGIN_JSON);
    let pluginKeys: string[] = [];
    let pluginMissing = false;
    if (pluginFile === undefined) {
      if (hookNamed) return failed('unreadable', 'plugin_json');
      pluginMissing = true;
    } else {
      const plugin = await readChecked(read, digest, pluginFile, 'plugin_json');
      if (!plugin.ok) return plugin.read;
      let parsed: unknown;
      try {
        parsed = JSON.parse(plugin.text);
      } catch {
        parsed = null;
      }
      const object = asObject(parsed);
      if (object === null) return failed('unreadable', 'plugin_json');
      pluginKeys = hookNamed
        ? Object.keys(object).filter((k) => !PLUGIN_OWN_KEYS.has(k))
        : PLUGIN_HOOK_KEYS.filter((k) => Object.hasOwn(object, k));
    }
    const strayFiles = hookNamed ? files.map((f) => f.path).filter((p) => !inLayout(p)) : [];
    const allPlain = plan.allPlain && pluginKeys.length === 0 && !pluginMissing;
    return { state: 'ok', plan: { ...plan, allPlain }, strayFiles, pluginKeys };
  } catch {
    return failed('unreadable');
  }
}

/** A read shown with warnings and not ticked by default: outside files, extras, or not plain. */
export const hookWarned = (read: HookRead | null | undefined): boolean =>
  read?.state === 'ok' &&
  (read.strayFiles.length > 0 || read.pluginKeys.length > 0 || !read.plan.allPlain);

/** What the commands view waits for: the reader that `useHookCommands` is given. */
export type HookCommandsReader = (
  digest: string,
  files: readonly string[],
  hookNamed: boolean,
) => Promise<HookRead>;

/**
 * The commands reader over one verified file list: the paths the view asks for are matched to
 * the list's entries, so every byte read is checked against the size and hash it lists.
 */
export function hookCommandsReader(
  read: ContentFileReader | null,
  manifest: readonly ManifestFile[],
): HookCommandsReader {
  return (digest, paths, hookNamed) =>
    readHookCommands(
      read,
      digest,
      manifest.filter((f) => paths.includes(f.path)),
      hookNamed,
    );
}

// ---- untrusted text ----------------------------------------------------------------------------

const HIDDEN =
  /[\p{Cc}\p{Cf}\p{Co}\p{Cn}\p{Cs}\u2028\u2029\u2800\u115F\u1160\u3164\uFFA0]|(?! )\p{Zs}/u;

const escapeOf = (code: number): string =>
  code > 0xffff
    ? `\\u{${code.toString(16).toUpperCase()}}`
    : `\\u${code.toString(16).toUpperCase().padStart(4, '0')}`;

/**
 * Untrusted text as it is drawn: control, format, private-use, unassigned and surrogate
 * characters, the line and paragraph separators, the blank-looking letters and every space but
 * the ASCII one written as escapes, so nothing in it can hide or look like something else.
 */
export function shownText(text: string): string {
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    out += HIDDEN.test(ch) ? escapeOf(code) : ch;
  }
  return out;
}

// ---- adapting ----------------------------------------------------------------------------------

export interface AdaptCase {
  name: string;
  event: string;
  original: string;
  adapted: string;
  exit?: number;
  stderr?: string;
}

export interface FleetAdaptCheck {
  staged: string;
  /** Only true is a run; a prepared check may leave out the results. */
  ran: boolean;
  files?: ManifestFile[];
  ranAt?: number;
  cases?: AdaptCase[];
  matches?: number;
  originalBlocks?: number;
  adaptedBlocks?: number;
  neverBlocks?: boolean;
  problem?: string;
}

export interface FleetAdaptStatus {
  state: 'working' | 'staged' | 'stopped';
  startedAt?: number;
  paneId?: string;
  staged?: string;
  check?: FleetAdaptCheck;
  problem?: string;
}

const REFUSED_IN_PATH = /[\p{Cc}\p{Cf}\u2028\u2029]/u;
const HEX64 = /^[0-9a-f]{64}$/;
const isCount = (v: unknown): v is number =>
  typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;

function checkFiles(raw: unknown): ManifestFile[] | null {
  if (!Array.isArray(raw)) return null;
  const seen = new Set<string>();
  const out: ManifestFile[] = [];
  for (const item of raw) {
    const f = asObject(item);
    if (f === null || !isText(f.path) || f.path === '' || REFUSED_IN_PATH.test(f.path)) return null;
    if (seen.has(f.path) || !isCount(f.size) || !isText(f.sha256) || !HEX64.test(f.sha256))
      return null;
    if (typeof f.exec !== 'boolean') return null;
    seen.add(f.path);
    out.push({ path: f.path, size: f.size, sha256: f.sha256, exec: f.exec });
  }
  return out;
}

function checkCases(raw: unknown): AdaptCase[] | null {
  if (!Array.isArray(raw)) return null;
  const out: AdaptCase[] = [];
  for (const item of raw) {
    const c = asObject(item);
    if (c === null || !isText(c.name) || !isText(c.event)) return null;
    if (!isText(c.original) || !isText(c.adapted)) return null;
    const one: AdaptCase = {
      name: c.name,
      event: c.event,
      original: c.original,
      adapted: c.adapted,
    };
    if (c.exit !== undefined) {
      if (typeof c.exit !== 'number' || !Number.isSafeInteger(c.exit)) return null;
      one.exit = c.exit;
    }
    if (c.stderr !== undefined) {
      if (!isText(c.stderr)) return null;
      one.stderr = c.stderr;
    }
    out.push(one);
  }
  return out;
}

/** A check whole, or null: a half-read check is never shown. */
export function parseAdaptCheck(raw: unknown): FleetAdaptCheck | null {
  const v = asObject(raw);
  if (v === null || !isText(v.staged)) return null;
  if (v.ran !== undefined && typeof v.ran !== 'boolean') return null;
  const out: FleetAdaptCheck = { staged: v.staged, ran: v.ran === true };
  if (v.files !== undefined) {
    const files = checkFiles(v.files);
    if (files === null) return null;
    out.files = files;
  }
  if (v.cases !== undefined) {
    const cases = checkCases(v.cases);
    if (cases === null) return null;
    out.cases = cases;
  }
  const counts = [
    ['ran_at', 'ranAt'],
    ['matches', 'matches'],
    ['original_blocks', 'originalBlocks'],
    ['adapted_blocks', 'adaptedBlocks'],
  ] as const;
  for (const [wire, key] of counts) {
    if (v[wire] === undefined) continue;
    if (!isCount(v[wire])) return null;
    out[key] = v[wire];
  }
  if (v.never_blocks !== undefined) {
    if (typeof v.never_blocks !== 'boolean') return null;
    out.neverBlocks = v.never_blocks;
  }
  if (v.problem !== undefined && v.problem !== null) {
    if (!isText(v.problem)) return null;
    out.problem = v.problem;
  }
  return out;
}

/** The wire `adapt` status, or null when malformed. */
export function parseAdaptStatus(raw: unknown): FleetAdaptStatus | null {
  const v = asObject(raw);
  if (v === null || (v.state !== 'working' && v.state !== 'staged' && v.state !== 'stopped'))
    return null;
  const out: FleetAdaptStatus = { state: v.state };
  if (v.started_at !== undefined) {
    if (!isCount(v.started_at)) return null;
    out.startedAt = v.started_at;
  }
  if (v.pane_id !== undefined) {
    if (!isText(v.pane_id)) return null;
    out.paneId = v.pane_id;
  }
  if (v.staged !== undefined) {
    if (!isText(v.staged)) return null;
    out.staged = v.staged;
  }
  if (v.check !== undefined && v.check !== null) {
    const check = parseAdaptCheck(v.check);
    if (check === null) return null;
    out.check = check;
  }
  if (v.problem !== undefined && v.problem !== null) {
    if (!isText(v.problem)) return null;
    out.problem = v.problem;
  }
  return out;
}

/** The parts of a report entry the adapting rules read. */
export interface AdaptReportEntry {
  key: string;
  name: string;
  state: string;
  digest?: string;
  adapt?: unknown;
  adapted?: unknown;
  adaptation?: unknown;
  adapted_from?: unknown;
}

export interface AdaptEntry {
  key: string;
  name: string;
  state: string;
  digest?: string;
  reasons: string[];
  status: FleetAdaptStatus | null;
  adapted: { digest: string } | null;
  adaptedFrom?: string;
}

/** A report entry's adapting parts read defensively: a malformed status is left out. */
export function normalizeAdaptEntry(entry: AdaptReportEntry): AdaptEntry {
  const adapted = asObject(entry.adapted);
  const out: AdaptEntry = {
    key: entry.key,
    name: entry.name,
    state: entry.state,
    reasons: isTextList(entry.adapt) ? [...entry.adapt] : [],
    status: parseAdaptStatus(entry.adaptation),
    adapted: adapted !== null && isText(adapted.digest) ? { digest: adapted.digest } : null,
  };
  if (entry.digest !== undefined) out.digest = entry.digest;
  if (isText(entry.adapted_from)) out.adaptedFrom = entry.adapted_from;
  return out;
}

const idle = (e: AdaptEntry) => e.status === null || e.status.state === 'stopped';

/** A hook that needs adapting with no agent at work and nothing staged. */
export const adaptable = (e: AdaptEntry): boolean => e.state === 'needs_adapting' && idle(e);

/** "Adapt again": idle, and the adapted copy is gone or the source changed with reasons. */
export const adaptAgainOffered = (e: AdaptEntry): boolean =>
  idle(e) &&
  ((e.state === 'content_pending' && e.adapted !== null) ||
    (e.state === 'adaptation_stale' && e.reasons.length > 0));

export const bulkAdaptable = (entries: readonly AdaptEntry[]): AdaptEntry[] =>
  entries.filter(adaptable);

export const adaptingState = (e: AdaptEntry): FleetAdaptStatus['state'] | null =>
  e.status?.state ?? null;

/** A stale adaptation without reasons: its new source runs here as written, so it may be approved plainly. */
export const staleApprovable = (e: AdaptEntry): boolean =>
  e.state === 'adaptation_stale' && e.reasons.length === 0;

export interface AdaptedApproval {
  key: string;
  state: 'approved';
  adapted: { staged: string; from: string };
}

/**
 * The approval of an adapted version, or null: a check that ran, without a problem, for the staged
 * digest the machine reports now and still staged, and the record's digest the one the machine
 * reports for the field.
 */
export function adaptedApproval(input: {
  entry: AdaptEntry;
  check: FleetAdaptCheck | null;
  recordDigest: string | undefined;
}): AdaptedApproval | null {
  const { entry, check, recordDigest } = input;
  const status = entry.status;
  if (check === null || !check.ran || check.problem !== undefined) return null;
  if (status?.state !== 'staged' || status.staged === undefined) return null;
  if (check.staged !== status.staged) return null;
  if (recordDigest === undefined || recordDigest !== entry.digest) return null;
  return {
    key: entry.key,
    state: 'approved',
    adapted: { staged: check.staged, from: recordDigest },
  };
}

export interface PairedPath {
  path: string;
  original?: ManifestFile;
  adapted?: ManifestFile;
}

/** Both versions' files paired by path, sorted. */
export function pairedPaths(
  original: readonly ManifestFile[],
  adapted: readonly ManifestFile[],
): PairedPath[] {
  const paths = [
    ...new Set([...original.map((f) => f.path), ...adapted.map((f) => f.path)]),
  ].sort();
  return paths.map((path) => {
    const out: PairedPath = { path };
    const a = original.find((f) => f.path === path);
    const b = adapted.find((f) => f.path === path);
    if (a !== undefined) out.original = a;
    if (b !== undefined) out.adapted = b;
    return out;
  });
}

/** A version that lets everything through where the original can block: the flag, or the cases. */
export function neverBlocks(check: FleetAdaptCheck): boolean {
  if (check.neverBlocks === true) return true;
  const cases = check.cases ?? [];
  return cases.some((c) => c.original === 'blocks') && !cases.some((c) => c.adapted === 'blocks');
}

/** Whether the review can show every file: at most 200 on a side. */
export const reviewFilesFit = (files: readonly unknown[] | undefined): boolean =>
  (files?.length ?? 0) <= MAX_REVIEW_FILES;

/** A refusal `invalid_state` with this reason ("adapting": one is running; "changed"). */
export function refusedFor(error: unknown, reason: string): boolean {
  return (
    error instanceof ControlError &&
    error.code === 'invalid_state' &&
    asObject(error.data)?.reason === reason
  );
}
