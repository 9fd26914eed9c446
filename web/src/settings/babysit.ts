// The machine-wide babysit limits: the values in force (the daemon's where it sends one, the
// documented default otherwise), the checks a typed value must pass before it is sent, and the
// rule a GitHub CLI command line follows, the daemon's own.

import { asObject } from '../core/shape';

export type BabysitField =
  | 'pr_interval_s'
  | 'backoff_max_s'
  | 'quiet_max_s'
  | 'batch_s'
  | 'cooldown_s'
  | 'max_wakeups'
  | 'max_wakeups_per_hour'
  | 'max_hours';

export type BabysitLifetime = 'until_done' | 'limited';

export interface BabysitLimits {
  pr_interval_s?: number;
  backoff_max_s?: number;
  quiet_max_s?: number;
  batch_s?: number;
  cooldown_s?: number;
  max_wakeups?: number;
  max_wakeups_per_hour?: number;
  max_hours?: number;
  lifetime?: BabysitLifetime;
  gh_command?: string;
}

export interface BabysitRowSpec {
  field: BabysitField;
  label: string;
  unit: string;
  min: number;
  max: number;
  hint: string;
}

export const BABYSIT_ROWS: readonly BabysitRowSpec[] = [
  {
    field: 'pr_interval_s',
    label: 'Check interval',
    unit: 's',
    min: 60,
    max: 3600,
    hint: 'How often each watched pull request or card is checked. 60 to 3600 s; default 180 s (3 min).',
  },
  {
    field: 'backoff_max_s',
    label: 'Error backoff ceiling',
    unit: 's',
    min: 60,
    max: 7200,
    hint: 'The longest wait between retries while checks fail. From the interval to 7200 s; default 1800 s (30 min).',
  },
  {
    field: 'quiet_max_s',
    label: 'Quiet checks at most every',
    unit: 's',
    min: 60,
    max: 3600,
    hint: 'After 30 minutes without changes checks slow to twice the interval, after 2 hours to four times, after 6 hours to eight and after a day to twenty, never slower than this. Any change goes back to the normal interval. From the interval to 3600 s; default 3600 s (1 hour).',
  },
  {
    field: 'batch_s',
    label: 'Batching window',
    unit: 's',
    min: 0,
    max: 600,
    hint: 'After the first new event, wait this long so related ones arrive as one message. 0 to 600 s; default 60 s.',
  },
  {
    field: 'cooldown_s',
    label: 'Wakeup cooldown',
    unit: 's',
    min: 0,
    max: 3600,
    hint: 'The shortest gap between two wakeups of one watch. 0 to 3600 s; default 300 s (5 min).',
  },
  {
    field: 'max_wakeups',
    label: 'Automatic wakeups per watch',
    unit: 'times',
    min: 1,
    max: 200,
    hint: 'After this many, the watch stops waking the session and asks you. 1 to 200; default 100.',
  },
  {
    field: 'max_wakeups_per_hour',
    label: 'At most this many wakeups an hour',
    unit: 'per h',
    min: 1,
    max: 60,
    hint: 'Past this rate a burst of events waits and is batched into the next wakeup; it does not end the watch. 1 to 60; default 6.',
  },
  {
    field: 'max_hours',
    label: 'Maximum watch duration',
    unit: 'h',
    min: 1,
    max: 720,
    hint: 'A watch ends after this long even if the pull request or card is still open. 1 to 720 h; default 24 h (1 day).',
  },
];

export const CHECK_FIELDS: readonly BabysitField[] = [
  'pr_interval_s',
  'backoff_max_s',
  'quiet_max_s',
  'batch_s',
  'cooldown_s',
];

export type Effective = Readonly<Record<BabysitField, number>>;

const whole = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isSafeInteger(v) ? v : undefined;

/** The tree's (or an echo's) limits, narrowed: members of the wrong type are left out. */
export function babysitLimits(raw: unknown): BabysitLimits {
  const o = asObject(raw) ?? {};
  const out: BabysitLimits = {};
  for (const row of BABYSIT_ROWS) {
    const v = whole(o[row.field]);
    if (v !== undefined) out[row.field] = v;
  }
  if (o.lifetime === 'until_done' || o.lifetime === 'limited') out.lifetime = o.lifetime;
  if (typeof o.gh_command === 'string') out.gh_command = o.gh_command;
  return out;
}

/**
 * The values in force. The backoff and quiet defaults follow the interval; a daemon that sends no
 * lifetime keeps its older quiet default of 900 s.
 */
export function effectiveLimits(limits: BabysitLimits, lifetimeKnown: boolean): Effective {
  const interval = limits.pr_interval_s ?? 180;
  return {
    pr_interval_s: interval,
    backoff_max_s: limits.backoff_max_s ?? Math.max(1800, interval),
    quiet_max_s: limits.quiet_max_s ?? Math.max(lifetimeKnown ? 3600 : 900, interval),
    batch_s: limits.batch_s ?? 60,
    cooldown_s: limits.cooldown_s ?? 300,
    max_wakeups: limits.max_wakeups ?? 100,
    max_wakeups_per_hour: limits.max_wakeups_per_hour ?? 6,
    max_hours: limits.max_hours ?? 24,
  };
}

export type BabysitCheck = { ok: true; value: number } | { ok: false; message: string };

/** Whether a typed value may be sent for `field`, judged against the limits in force. */
export function checkBabysitValue(
  field: BabysitField,
  typed: string,
  effective: Effective,
  stored: BabysitLimits,
): BabysitCheck {
  const row = BABYSIT_ROWS.find((r) => r.field === field)!;
  const text = typed.trim();
  const n = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!Number.isSafeInteger(n) || n < row.min || n > row.max)
    return { ok: false, message: `Enter a whole number from ${row.min} to ${row.max}.` };
  const interval = effective.pr_interval_s;
  if (field === 'backoff_max_s' && n < interval)
    return {
      ok: false,
      message: `The backoff ceiling cannot be lower than the check interval (${interval} s).`,
    };
  if (field === 'quiet_max_s' && n < interval)
    return {
      ok: false,
      message: `The quiet check limit cannot be lower than the check interval (${interval} s).`,
    };
  if (field === 'pr_interval_s') {
    if (stored.quiet_max_s !== undefined && n > stored.quiet_max_s)
      return {
        ok: false,
        message: `Raise the quiet check limit first (it is ${stored.quiet_max_s} s).`,
      };
    if (stored.backoff_max_s !== undefined && n > stored.backoff_max_s)
      return {
        ok: false,
        message: `Raise the error backoff ceiling first (it is ${stored.backoff_max_s} s).`,
      };
  }
  return { ok: true, value: n };
}

const REFUSED_CHARS = new Set('|&;<>()$`\\"\'*?[]{}!#~');
const LINE_CHARS = /^[\p{L}\p{M}\p{N}\p{P}\p{S} ]*$/u;

function badChar(word: string): boolean {
  for (const ch of word) {
    const code = ch.codePointAt(0)!;
    if (code < 0x20 || code === 0x7f || /\s/u.test(ch) || REFUSED_CHARS.has(ch)) return true;
  }
  return false;
}

/** A program a command line may start: one word, or an absolute path. */
export function validProgram(word: string): boolean {
  if (word === '' || [...word].length > 512 || word === '.' || word === '..') return false;
  if (word.startsWith('-')) return false;
  if (word.includes('/') && !word.startsWith('/')) return false;
  return !badChar(word);
}

/** The GitHub CLI command rule: a program and its arguments, separated by single spaces. */
export function validGHCommand(line: string): boolean {
  if (line === '' || new TextEncoder().encode(line).length > 512) return false;
  if (!LINE_CHARS.test(line)) return false;
  const [program, ...args] = line.split(' ');
  if (program === undefined || !validProgram(program)) return false;
  return args.every((arg) => arg !== '' && !badChar(arg));
}

export const BABYSIT_UNSUPPORTED = "This machine's daemon does not support babysitting yet";
export const BABYSIT_FAILED = 'Could not save the babysit setting.';
export const GH_COMMAND_REFUSED =
  'A program (one word or one absolute path) and its arguments, separated by single spaces, with no shell characters.';
