// Text shorteners, key hints, the code fence for terminal text and the project folder check.

export const ELLIPSIS = '…';
export const WSL_ONLY_MESSAGE =
  'Only WSL network paths (\\\\wsl.localhost\\... or \\\\wsl$\\...) are supported.';
export const ABSOLUTE_PATH_MESSAGE = 'The project directory must be an absolute path.';

/** Keeps both ends of a name, counted in code points so an emoji is never cut in half. */
export function middleTruncate(text: string, budget: number): string {
  if (budget <= 0) return '';
  const points = Array.from(text);
  if (points.length <= budget) return text;
  const head = Math.ceil((budget - 1) / 2);
  const tail = budget - 1 - head;
  return points.slice(0, head).join('') + ELLIPSIS + (tail > 0 ? points.slice(-tail).join('') : '');
}

/** Shortens a path in its middle, keeping its first segment and the folder that names it. */
export function middlePath(path: string, budget: number): string {
  if (budget <= 0) return '';
  if (path.length <= budget) return path;
  const separator = path.includes('/') ? '/' : '\\';
  let trimmed = path;
  while (trimmed.length > 1 && trimmed.endsWith(separator)) trimmed = trimmed.slice(0, -1);
  const segments = trimmed.split(separator);
  if (segments.length < 3) return middleTruncate(trimmed, budget);
  const first = segments[0] ?? '';
  const last = segments[segments.length - 1] ?? '';
  const frame = first.length + last.length + 2;
  if (frame + ELLIPSIS.length > budget) return middleTruncate(last, budget);
  const middle = segments.slice(1, -1).join(separator);
  const room = budget - frame;
  if (middle.length <= room) return [first, middle, last].join(separator);
  let cut = middle.slice(0, room - 1);
  while (cut.endsWith(separator)) cut = cut.slice(0, -1);
  return `${first}${separator}${cut}${ELLIPSIS}${separator}${last}`;
}

export interface NavigatorFacts {
  userAgentData?: { platform?: string };
  platform?: string;
}

/** Whether the running platform has an Apple keyboard; an unknown platform does not. */
export function isApplePlatform(facts?: NavigatorFacts): boolean {
  const source: NavigatorFacts | undefined =
    facts ??
    (typeof navigator === 'undefined' ? undefined : (navigator as unknown as NavigatorFacts));
  const platform = source?.userAgentData?.platform || source?.platform || '';
  return /mac|iphone|ipad/i.test(platform);
}

export function modKey(): string {
  return isApplePlatform() ? '⌘' : 'Ctrl';
}

const APPLE_MODIFIERS: Readonly<Record<string, string>> = {
  Shift: '⇧',
  Alt: '⌥',
  Option: '⌥',
  Ctrl: '⌃',
};

/** A key hint without the platform's modifier key. */
export function keyHint(...keys: string[]): string {
  if (!isApplePlatform()) return keys.join('+');
  return keys
    .map((key) => (Object.hasOwn(APPLE_MODIFIERS, key) ? APPLE_MODIFIERS[key] : key))
    .join('');
}

/** A key hint with the platform's modifier key first. */
export function shortcut(...keys: string[]): string {
  return keyHint(modKey(), ...keys);
}

/** Quotes terminal text so nothing inside can close the block early. */
export function fenceCode(text: string): string {
  // A loop, not a spread: a long text may hold more runs than a call takes arguments.
  let longest = 0;
  for (const run of text.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return `${fence}\n${text}\n${fence}`;
}

/** A quick shape check of a project folder before the daemon is asked; null when it looks usable. */
export function absolutePathError(folder: string): string | null {
  if (folder === '') return null;
  if (folder.startsWith('/') || /^[A-Za-z]:[\\/]/.test(folder)) return null;
  if (/^\\\\(wsl\.localhost|wsl\$)\\[^\\]+/i.test(folder)) return null;
  if (folder.startsWith('\\\\')) return WSL_ONLY_MESSAGE;
  return ABSOLUTE_PATH_MESSAGE;
}

/**
 * Text another machine or a stranger wrote, made fit to show: every run of white space becomes
 * one space, control and format characters (bidirectional and zero-width marks among them) go,
 * and at most `maxChars` code points stay, the last one an ellipsis when it was cut.
 */
export function foreignText(text: string, maxChars: number): string {
  const points = Array.from(
    text
      .replace(/\s+/gu, ' ')
      .replace(/[\p{Cc}\p{Cf}]/gu, '')
      .trim(),
  );
  if (points.length <= maxChars) return points.join('');
  return points.slice(0, Math.max(0, maxChars - 1)).join('') + ELLIPSIS;
}

/** A failure's message, or its text form. */
/** Why a request to a machine was not sent: its connection is down. */
export const NOT_CONNECTED = 'This machine is not connected.';

export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (
    typeof failure === 'object' &&
    failure !== null &&
    typeof (failure as { message?: unknown }).message === 'string'
  ) {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

/** Sparkline points in a 100 x 100 box, oldest first; larger values draw higher. */
export function sparklinePoints(values: readonly number[]): string {
  if (values.length === 0) return '';
  if (values.length === 1) return '0,50 100,50';
  const min = Math.min(...values);
  const span = Math.max(...values) - min || 1;
  const round = (n: number) => Math.round(n * 100) / 100;
  return values
    .map(
      (value, i) =>
        `${round((i * 100) / (values.length - 1))},${round(100 - ((value - min) / span) * 100)}`,
    )
    .join(' ');
}

/** How long ago, coarsely: "just now", "12 min ago", "5 h ago", "3 d ago". */
export function agoLabel(ms: number): string {
  const minutes = Math.floor(Math.max(0, Number.isFinite(ms) ? ms : 0) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours} h ago`;
  return `${Math.floor(hours / 24)} d ago`;
}

/**
 * How long ago `ms` (a time since the epoch) was, as lists of commits, grants and artifacts say
 * it: "just now", "12 min ago", "5 h ago", "yesterday", "3 days ago", else the UTC date.
 */
export function relativeAge(ms: number, now: number): string {
  if (!Number.isFinite(ms)) return 'unknown';
  const seconds = Math.max(0, Math.floor((now - ms) / 1000));
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.floor(hours / 24);
  if (days === 1) return 'yesterday';
  if (days < 30) return `${days} days ago`;
  return new Date(ms).toISOString().slice(0, 10);
}

/**
 * Text whose every character matters (paths, diff lines), made safe to show: bidirectional and
 * invisible format characters are drawn as marks such as "⟨U+202E⟩", neither obeyed nor dropped.
 */
export function visibleControls(text: string): string {
  return text.replace(/[\p{Cf}\p{Cc}]/gu, (c) =>
    c === '\t' || c === '\n' || c === '\r'
      ? c
      : `⟨U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`,
  );
}
