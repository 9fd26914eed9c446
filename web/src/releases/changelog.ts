// The product's published change log read as data: sections per release, bullets as plain text
// with the side of the update they arrive with. It is fetched from the update server (inside the
// desktop shell, by the shell) and only ever drawn as text.

import { pluginInvoke } from '@appshell/index';
import { capabilities } from '../core/platform';
import { resolveUpdateFeed } from '../core/protocol';
import { compareVersions, isVersion } from './versions';

export type ReleaseSide = 'client' | 'daemon' | 'both';

export interface ReleaseNote {
  text: string;
  side: ReleaseSide | null;
}

export interface ReleaseSection {
  version: string;
  notes: ReleaseNote[];
}

export interface ChangelogStatus {
  sections: ReleaseSection[];
  /** The server handed over a body at all. */
  reachable: boolean;
}

export const MAX_CHANGELOG_BYTES = 524_288;
export const MAX_SECTIONS = 50;
export const MAX_BULLETS = 30;
/** How long one change-log read may take before it counts as unreachable. */
export const CHANGELOG_TIMEOUT_MS = 15_000;

export const SIDE_LABEL: Readonly<Record<ReleaseSide, string>> = Object.freeze({
  client: 'Client',
  daemon: 'Daemon',
  both: 'Client + daemon',
});

const LINK = /!?\[([^\]]*)\]\([^)]*\)/g;
const BACKTICKS = /`+/g;
const STRONG = /\*\*(.+?)\*\*|__(.+?)__/g;
const EMPHASIS = /(^|\s)\*(?=\S)(.+?)\*(?=\s|$|[.,;:!?)])/g;

/** A bullet's Markdown reduced to the text a person reads. */
export function plainText(text: string): string {
  return text
    .replace(LINK, '$1')
    .replace(BACKTICKS, '')
    .replace(STRONG, (_m, a: string | undefined, b: string | undefined) => a ?? b ?? '')
    .replace(EMPHASIS, '$1$2')
    .replace(/\s+/g, ' ')
    .trim();
}

const SIDE_TAG = /^\[(client|daemon|both)\](?=\s|$)/;

/** A bullet with its side tag read off; the tag is lower case only. */
export function parseNote(bullet: string): ReleaseNote {
  const m = SIDE_TAG.exec(bullet);
  if (m === null) return { text: plainText(bullet), side: null };
  return { text: plainText(bullet.slice(m[0].length)), side: m[1] as ReleaseSide };
}

export function parseChangelog(markdown: string): ReleaseSection[] {
  const sections: ReleaseSection[] = [];
  let current: ReleaseSection | null = null;
  for (const raw of markdown.split(/\r?\n|\r/)) {
    const line = raw.trim();
    if (line.startsWith('## ')) {
      if (sections.length >= MAX_SECTIONS) break;
      const heading = line.slice(3).trim();
      const version = heading.startsWith('v') ? heading.slice(1) : heading;
      if (isVersion(version)) {
        current = { version, notes: [] };
        sections.push(current);
      } else {
        // An "Unreleased" section and its bullets are skipped.
        current = null;
      }
      continue;
    }
    if (line.startsWith('# ')) {
      current = null;
      continue;
    }
    if (current === null || !(line.startsWith('- ') || line.startsWith('* '))) continue;
    if (current.notes.length >= MAX_BULLETS) continue;
    const note = parseNote(line.slice(2).trim());
    if (note.text !== '') current.notes.push(note);
  }
  return sections;
}

/** The sections strictly newer than the installed version, in the file's order. */
export function sectionsNewerThan(
  sections: readonly ReleaseSection[],
  installed: string | null | undefined,
): ReleaseSection[] {
  return sections.filter((s) => (compareVersions(s.version, installed) ?? 0) > 0);
}

/** Newest first; sections whose order is unknown keep their place relative to each other. */
export function sectionsNewestFirst(sections: readonly ReleaseSection[]): ReleaseSection[] {
  return [...sections].sort((a, b) => compareVersions(b.version, a.version) ?? 0);
}

/** What a client update alone brings: no daemon notes, and "both" only where the daemon runs it. */
export function clientGains(
  sections: readonly ReleaseSection[],
  daemonInstalled: string | null | undefined,
): ReleaseSection[] {
  const out: ReleaseSection[] = [];
  for (const s of sections) {
    const daemonHas = (compareVersions(daemonInstalled, s.version) ?? -1) >= 0;
    const notes = s.notes.filter((n) => n.side !== 'daemon' && (n.side !== 'both' || daemonHas));
    if (notes.length > 0) out.push({ version: s.version, notes });
  }
  return out;
}

/** The daemon and "both" notes of releases the daemon does not run yet (all of them if unknown). */
export function daemonGains(
  sections: readonly ReleaseSection[],
  daemonInstalled: string | null | undefined,
): ReleaseSection[] {
  const out: ReleaseSection[] = [];
  const known = isVersion(daemonInstalled);
  for (const s of sections) {
    if (known && (compareVersions(s.version, daemonInstalled) ?? 0) <= 0) continue;
    const notes = s.notes.filter((n) => n.side === 'daemon' || n.side === 'both');
    if (notes.length > 0) out.push({ version: s.version, notes });
  }
  return out;
}

/** The files the update server publishes for the page, by their names below "/tarvo/". */
export type PublishedFileName = 'CHANGELOG.md' | 'latest.json';

/** Reads a published file through the desktop shell: its answer as the shell gives it. */
export type ShellFileRead = (name: PublishedFileName) => Promise<unknown>;

export interface FetchOptions {
  fetch?: typeof fetch;
  timeoutMs?: number;
  /**
   * The shell's reader; by default the desktop shell's updater where there is one and no `fetch`
   * is given, null for a read of the page's own.
   */
  shell?: ShellFileRead | null;
}

const UNREACHABLE: ChangelogStatus = Object.freeze({ sections: [], reachable: false });
const TOO_BIG: ChangelogStatus = Object.freeze({ sections: [], reachable: true });

/**
 * Reads the body while counting its bytes, and stops one byte past the limit, so a server that
 * declares no length (or lies about it) cannot fill memory. Null when the body was too big.
 */
async function boundedText(response: Response, limit: number): Promise<string | null> {
  const body = response.body;
  if (body === null) return '';
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let bytes = 0;
  let text = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    bytes += value.byteLength;
    if (bytes > limit) {
      void reader.cancel().catch(() => undefined);
      return null;
    }
    text += decoder.decode(value, { stream: true });
  }
  return text + decoder.decode();
}

/** What one bounded GET handed over: a text, a body over the limit, or nothing at all. */
export type BoundedAnswer =
  { kind: 'text'; text: string } | { kind: 'too-big' } | { kind: 'unreachable' };

/**
 * One revalidating GET of a published file, its body cut one byte past `limit`, within the time
 * limit; every failure degrades to an answer.
 */
export async function boundedGet(
  url: string,
  limit: number,
  what: string,
  options: FetchOptions = {},
): Promise<BoundedAnswer> {
  const get = options.fetch ?? fetch;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? CHANGELOG_TIMEOUT_MS);
  try {
    const response = await get(url, { cache: 'no-cache', signal: controller.signal });
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      return { kind: 'unreachable' };
    }
    const declared = Number(response.headers.get('content-length') ?? '');
    if (Number.isFinite(declared) && declared > limit) {
      void response.body?.cancel().catch(() => undefined);
      return { kind: 'too-big' };
    }
    const text = await boundedText(response, limit);
    if (text === null || text.length > limit) return { kind: 'too-big' };
    return { kind: 'text', text };
  } catch (error) {
    // Offline, blocked, a proxy or the time limit: quiet, never a banner.
    console.debug(`tarvo: ${what} not read`, error);
    return { kind: 'unreachable' };
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The desktop shell reads the published files with the feed settings and trust of its own update
 * checks (the deployment's update server, or the release test server); the web view has neither.
 */
export const SHELL_FILE_READ: ShellFileRead = (name) =>
  pluginInvoke<unknown>('updater', 'read_release_file', { name });

function shellReadOf(options: FetchOptions): ShellFileRead | null {
  if (options.shell !== undefined) return options.shell;
  if (options.fetch !== undefined) return null;
  return capabilities().inAppUpdate === 'shell' ? SHELL_FILE_READ : null;
}

/** The shell's answer as a bounded one; a text over `limit` is too big, any other shape nothing. */
export function shellAnswer(value: unknown, limit: number): BoundedAnswer {
  if (typeof value !== 'object' || value === null) return { kind: 'unreachable' };
  const { kind, text } = value as { kind?: unknown; text?: unknown };
  if (kind === 'too-big') return { kind: 'too-big' };
  if (kind !== 'text' || typeof text !== 'string') return { kind: 'unreachable' };
  if (text.length > limit) return { kind: 'too-big' };
  return { kind: 'text', text };
}

/**
 * One published file: through the desktop shell where it reads them, else one bounded GET of
 * `url`. Every failure degrades to an answer, logged at debug level only.
 */
export async function readPublishedFile(
  name: PublishedFileName,
  url: string,
  limit: number,
  what: string,
  options: FetchOptions = {},
): Promise<BoundedAnswer> {
  const shell = shellReadOf(options);
  if (shell === null) return boundedGet(url, limit, what, options);
  try {
    return shellAnswer(await shell(name), limit);
  } catch (error) {
    console.debug(`tarvo: ${what} not read`, error);
    return { kind: 'unreachable' };
  }
}

/** One revalidating read of the change log; every failure degrades to an answer. */
export async function fetchChangelogStatus(
  url: string,
  options: FetchOptions = {},
): Promise<ChangelogStatus> {
  const answer = await readPublishedFile(
    'CHANGELOG.md',
    url,
    MAX_CHANGELOG_BYTES,
    'change log',
    options,
  );
  if (answer.kind === 'unreachable') return UNREACHABLE;
  if (answer.kind === 'too-big') return TOO_BIG;
  return { sections: parseChangelog(answer.text), reachable: true };
}

export async function fetchChangelog(
  url: string,
  options: FetchOptions = {},
): Promise<ReleaseSection[]> {
  return (await fetchChangelogStatus(url, options)).sections;
}

export interface ChangelogSource {
  load(): Promise<ReleaseSection[]>;
  loadStatus(): Promise<ChangelogStatus>;
  reset(): void;
}

const sources = new Map<string, ChangelogSource>();

/**
 * The change log of one address, read once per session: its promise is the cache, so every
 * caller shares one request and one answer (a failure included) until `reset` drops it.
 */
export function changelogSource(
  url: string = resolveUpdateFeed(),
  options: FetchOptions = {},
): ChangelogSource {
  const known = sources.get(url);
  if (known !== undefined) return known;
  let pending: Promise<ChangelogStatus> | null = null;
  const loadStatus = (): Promise<ChangelogStatus> => {
    pending ??= fetchChangelogStatus(url, options);
    return pending;
  };
  const source: ChangelogSource = {
    loadStatus,
    load: async () => (await loadStatus()).sections,
    reset: () => {
      pending = null;
    },
  };
  sources.set(url, source);
  return source;
}
