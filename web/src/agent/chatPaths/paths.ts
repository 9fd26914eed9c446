// Finding the file and folder paths an agent names in a reply: in plain text, in a code span
// that is one path, and in a named link's target. Pure and linear: every scan is one pass with
// anchored patterns, so a long message never makes it backtrack.

/** A path the daemon reads as POSIX (a Linux or macOS daemon) or as Windows (the native Windows daemon). */
export type PathFlavor = 'posix' | 'windows';

/** Where a path's shown text lies in the scanned string, and what is asked about. */
export interface PathMatch {
  start: number;
  end: number;
  /** As the message wrote it, a ":line" or ":line:column" suffix included. */
  text: string;
  /** The text without its suffix, and "/C:/..." written "C:/...". */
  path: string;
}

/** Paths per "fs.stat" request, and the most one message names. */
export const MAX_STAT_PATHS = 50;
/** A longer candidate is no path (the daemon caps one path at 4,096 bytes). */
export const MAX_PATH_CANDIDATE = 1024;

// Markup and wildcard characters, and the C0 and C1 controls.
const REFUSED_CHARACTERS = /[<>"|?*`]/;
const isControl = (code: number) => code < 0x20 || (code >= 0x7f && code <= 0x9f);

function hasControl(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (isControl(text.charCodeAt(i))) return true;
  return false;
}
const WHITE = /\s/;
const LINE_SUFFIX = /:\d{1,7}(?::\d{1,7})?$/;
const SLASH_DRIVE = /^\/[A-Za-z]:\//;
const DRIVE = /^[A-Za-z]:[\\/]/;
const WSL_SHARE = /^\\\\wsl\.localhost\\[^\\/]+\\/i;
const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const RELATIVE = /^(?:[\p{L}\p{N}_.@+~-]+\/)+[\p{L}\p{N}_.@+~-]*$/u;
const EXTENSION = /\.[\p{L}\p{N}]{1,10}$/u;

/**
 * The path a candidate stands for, with the text it is shown as; null when it is none. With
 * `spaces`, blanks inside are allowed (a code span, a link target in angle brackets).
 */
export function classify(
  candidate: string,
  spaces: boolean,
): { text: string; path: string } | null {
  const text = candidate;
  if (text.length < 2 || text.length > MAX_PATH_CANDIDATE) return null;
  if (REFUSED_CHARACTERS.test(text) || hasControl(text) || text.includes('://')) return null;
  if (WHITE.test(text[0]!) || WHITE.test(text.at(-1)!)) return null;
  if (!spaces && WHITE.test(text)) return null;
  let path = text;
  const suffix = LINE_SUFFIX.exec(path);
  if (suffix !== null && suffix.index > 0) path = path.slice(0, suffix.index);
  if (SLASH_DRIVE.test(path)) path = path.slice(1);
  if (DRIVE.test(path) || WSL_SHARE.test(path)) return { text, path };
  if (path.startsWith('/')) return path.startsWith('//') ? null : { text, path };
  // A scheme, a home folder the daemon would not expand, or a UNC or device path: asking the
  // Windows daemon about a network host would make it connect there with the person's credentials.
  if (SCHEME.test(path) || path.startsWith('~') || path.startsWith('\\')) return null;
  if (!RELATIVE.test(path)) return null;
  const named =
    path.startsWith('./') || path.startsWith('../') || path.endsWith('/') || EXTENSION.test(path);
  return named ? { text, path } : null;
}

const OPENERS = new Set(['(', '[', '{', '"', "'", '<', '*']);
const CLOSERS = new Set(['.', ',', ';', ':', '!', '?', ')', ']', '}', '>', '"', "'", '*']);

/** Every path in a run of plain text, in order. */
export function findChatPaths(text: string): PathMatch[] {
  if (!text.includes('/') && !text.includes('\\')) return [];
  const found: PathMatch[] = [];
  const n = text.length;
  let i = 0;
  while (i < n) {
    while (i < n && WHITE.test(text[i]!)) i += 1;
    let end = i;
    while (end < n && !WHITE.test(text[end]!)) end += 1;
    let start = i;
    let stop = end;
    while (start < stop && OPENERS.has(text[start]!)) start += 1;
    while (stop > start && CLOSERS.has(text[stop - 1]!)) stop -= 1;
    if (stop > start) {
      const match = classify(text.slice(start, stop), false);
      if (match !== null) found.push({ start, end: stop, ...match });
    }
    i = end;
  }
  return found;
}

/** The path an inline code span holds when the whole span is one (spaces allowed). */
export function codeSpanPath(body: string): { text: string; path: string } | null {
  return classify(body, true);
}

const FILE_URL = /^file:\/\/(?:localhost)?(\/.*)$/i;

/** The path a named Markdown link's target stands for, or null. */
export function localLinkTarget(target: string): string | null {
  let raw = target;
  if (raw.startsWith('<') && raw.endsWith('>')) raw = raw.slice(1, -1);
  if (/^file:/i.test(raw)) {
    const local = FILE_URL.exec(raw);
    if (local === null) return null;
    raw = local[1]!;
  }
  let decoded: string;
  try {
    decoded = decodeURIComponent(raw);
  } catch {
    return null;
  }
  return classify(decoded, true)?.path ?? null;
}

/** A drive letter, a colon and a separator. */
export function isDrivePath(path: string): boolean {
  return DRIVE.test(path);
}

/** Whether a path is absolute for a daemon of that flavour. */
export function isAbsolute(path: string, flavor: PathFlavor): boolean {
  return flavor === 'windows' ? path.startsWith('\\') || DRIVE.test(path) : path.startsWith('/');
}

/** A WSL daemon's path as this Windows computer names it. */
export function wslPath(distribution: string, linuxPath: string): string {
  return `\\\\wsl.localhost\\${distribution}${linuxPath.replaceAll('/', '\\')}`;
}
