// One set of version rules for every surface that offers an update: a version is "x.y.z" with an
// optional "v" and an ignored suffix; anything else compares as unknown, and an unknown
// comparison offers nothing.

const VERSION = /^v?(\d+)\.(\d+)\.(\d+)(?:[-+].*)?$/s;
const MEASURED = /^v?\d+\.\d+\.\d+(?:[-+][A-Za-z0-9.-]*)?$/;
export const MAX_CLI_VERSION_CHARS = 64;

type Numbers = readonly [bigint, bigint, bigint];

// Each text read once: the same few versions are compared on every drawing of the page.
const read = new Map<string, Numbers | null>();
const READ_KEPT = 512;

function numbers(text: unknown): Numbers | null {
  if (typeof text !== 'string') return null;
  const known = read.get(text);
  if (known !== undefined) return known;
  const m = VERSION.exec(text.trim());
  // BigInt keeps long runs of digits exact, where Number would round two versions together.
  const out: Numbers | null =
    m === null ? null : [BigInt(m[1] ?? '0'), BigInt(m[2] ?? '0'), BigInt(m[3] ?? '0')];
  if (read.size >= READ_KEPT) read.clear();
  read.set(text, out);
  return out;
}

export function isVersion(text: unknown): text is string {
  return numbers(text) !== null;
}

/** Negative when a is older, 0 when equal (suffixes ignored), positive when newer; null if unknown. */
export function compareVersions(a: unknown, b: unknown): number | null {
  const x = numbers(a);
  const y = numbers(b);
  if (x === null || y === null) return null;
  for (let i = 0; i < 3; i++) {
    const l = x[i] ?? 0n;
    const r = y[i] ?? 0n;
    if (l !== r) return l < r ? -1 : 1;
  }
  return 0;
}

/** The oldest of several versions; null as soon as one is missing or no version. */
export function oldestVersion(versions: readonly (string | null | undefined)[]): string | null {
  let oldest: string | null = null;
  for (const v of versions) {
    if (!isVersion(v)) return null;
    if (oldest === null || (compareVersions(v, oldest) ?? 0) < 0) oldest = v;
  }
  return oldest;
}

/** The latest version when strictly newer than the running one, else null. */
export function newerCliAvailable(
  latest: string | null | undefined,
  running: string | null | undefined,
): string | null {
  const order = compareVersions(latest, running);
  return order !== null && order > 0 ? (latest ?? null) : null;
}

/** A CLI version as the machine measured it, or null when it is not one. */
export function measuredCliVersion(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text.length > MAX_CLI_VERSION_CHARS || !MEASURED.test(text)) return null;
  return text;
}

function isPrerelease(version: string): boolean {
  return (version.split('+')[0] ?? '').includes('-');
}

/**
 * What a session on an older CLI is offered: a restart when its machine already installed the
 * available version (or newer), an update otherwise, nothing when nothing newer exists.
 */
export function cliUpdateAction(
  latest: string | null | undefined,
  running: string | null | undefined,
  installed: string | null | undefined,
): 'update' | 'restart' | null {
  const available = newerCliAvailable(latest, running);
  if (available === null) return null;
  if (!isVersion(installed)) return 'update';
  const order = compareVersions(installed, available) ?? -1;
  if (order > 0) return 'restart';
  if (order === 0 && !isPrerelease(installed.trim())) return 'restart';
  return 'update';
}

/** The newest published version of one vendor's CLI from the tree's `cli_latest` block. */
export function latestCliVersion(cliLatest: unknown, vendor: string): string | null {
  if (typeof cliLatest !== 'object' || cliLatest === null || Array.isArray(cliLatest)) return null;
  if (!Object.hasOwn(cliLatest, vendor)) return null;
  const entry: unknown = (cliLatest as Record<string, unknown>)[vendor];
  if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) return null;
  const version: unknown = (entry as Record<string, unknown>).version;
  if (typeof version !== 'string') return null;
  const text = version.trim();
  return text === '' || text.length > MAX_CLI_VERSION_CHARS ? null : text;
}
