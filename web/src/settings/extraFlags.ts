// The daemon's limits on pinned CLI flags and thinking levels, kept here so that a refused word
// is caught where it is typed, stored or sent rather than after the start sheet has closed.

export const MAX_EXTRA_FLAGS = 16;
export const MAX_EXTRA_FLAG_LENGTH = 200;
export const DANGEROUS_FLAG_PREFIX = '--dangerously';

export const RESERVED_FLAGS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  claude: [
    '-p',
    '--print',
    '--output-format',
    '--input-format',
    '--resume',
    '--permission-mode',
    '--model',
    '--effort',
    '--verbose',
    '--dangerously-skip-permissions',
    '--settings',
    '--mcp-config',
    '--allowedTools',
    '--disallowedTools',
    '--allowed-tools',
    '--disallowed-tools',
  ],
  codex: [
    '-c',
    '--config',
    '--sandbox',
    '-s',
    '--ask-for-approval',
    '-a',
    '--dangerously-bypass-approvals-and-sandbox',
    '--full-auto',
    '--yolo',
    '--model',
    '-m',
    '--resume',
  ],
});

export const EFFORT_LEVELS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  claude: ['low', 'medium', 'high', 'xhigh', 'max'],
  codex: ['low', 'medium', 'high', 'xhigh', 'max', 'ultra'],
});

export const EXTRA_FLAGS_REFUSED =
  'One flag per word: no spaces inside a flag, no shell characters, and none of the flags this CLI is already started with.';

const RESERVED_FLAG_OWNER: Readonly<Record<string, string>> = Object.freeze({
  '--permission-mode': 'the Default permissions picker on this card',
  '--model': 'the Default model picker on this card',
  '-m': 'the Default model picker on this card',
  '--effort': 'the Thinking level picker on this card',
});
const DEFAULT_FLAG_OWNER = 'this machine when it starts the CLI';

// Own entries only: a vendor named "constructor" must not find Object's members.
function listOf(
  table: Readonly<Record<string, readonly string[]>>,
  vendor: string,
): readonly string[] | null {
  return Object.hasOwn(table, vendor) ? (table[vendor] ?? null) : null;
}

const REFUSED_CHARACTER = /[\s\0|&;<>()$`\\"']/u;

function flagName(word: string): string {
  const equals = word.indexOf('=');
  return equals < 0 ? word : word.slice(0, equals);
}

function isReservedName(vendor: string, name: string): boolean {
  const reserved = listOf(RESERVED_FLAGS, vendor);
  return reserved ? reserved.includes(name) : name.startsWith(DANGEROUS_FLAG_PREFIX);
}

/** Whether a name such as "-dp" or "-cKEY" carries a reserved short flag attached. */
function attachesReservedShort(reserved: readonly string[], name: string): boolean {
  if (name.length <= 2 || name[0] !== '-' || name[1] === '-') return false;
  const letters = new Set(name.slice(1));
  return reserved.some(
    (flag) => flag.length === 2 && flag[0] === '-' && flag[1] !== '-' && letters.has(flag[1] ?? ''),
  );
}

/** Whether the word survives as one argument word and is not a flag the daemon sets itself. */
export function validFlagWord(vendor: string, word: string): boolean {
  if (word.length === 0 || word.length > MAX_EXTRA_FLAG_LENGTH) return false;
  if (REFUSED_CHARACTER.test(word)) return false;
  const name = flagName(word);
  const reserved = listOf(RESERVED_FLAGS, vendor);
  if (reserved) return !reserved.includes(name) && !attachesReservedShort(reserved, name);
  return !name.startsWith(DANGEROUS_FLAG_PREFIX);
}

/** The one sentence saying why a line of words is refused, or null when every word survives. */
export function refusedFlagReason(vendor: string, words: readonly string[]): string | null {
  if (words.length > MAX_EXTRA_FLAGS) {
    return `At most ${MAX_EXTRA_FLAGS} flags, and this line has ${words.length}: remove the extra words.`;
  }
  for (const word of words) {
    if (word.length > MAX_EXTRA_FLAG_LENGTH) {
      return `One flag is longer than ${MAX_EXTRA_FLAG_LENGTH} characters, which is more than the machine takes.`;
    }
    if (validFlagWord(vendor, word)) continue;
    const name = flagName(word);
    if (isReservedName(vendor, name)) {
      const owner = Object.hasOwn(RESERVED_FLAG_OWNER, name)
        ? RESERVED_FLAG_OWNER[name]
        : DEFAULT_FLAG_OWNER;
      return `${name} is set by ${owner}: remove it from this line.`;
    }
    return EXTRA_FLAGS_REFUSED;
  }
  return null;
}

/** Whether the thinking level is one of the vendor's; a vendor without a list has none. */
export function validEffort(vendor: string, level: string): boolean {
  return listOf(EFFORT_LEVELS, vendor)?.includes(level) ?? false;
}

/** The words of a typed line: split on runs of white space, empty words dropped. */
export function splitFlags(line: string): string[] {
  return line.split(/\s+/u).filter((word) => word !== '');
}

/** A stored list as one line for editing. */
export function joinFlags(words: readonly string[]): string {
  return words.join(' ');
}
