// The rules and words of a CLI's details: the command a machine starts it with, the thinking
// level picker's labels, where the limits come from, and when the Claude login usage may be read
// again.

import { relativeLastSeen } from '../machines/seen';
import { EFFORT_LEVELS } from './extraFlags';

export const MAX_COMMAND = 512;
/** The characters a command may not hold: a shell would read each of them. */
export const COMMAND_REFUSED_CHARS = '|&;<>()$`\\"\'*?[]{}!#~';

export const COMMAND_LABEL = 'Command';
export const COMMAND_HELP =
  'Left empty the machine finds the CLI itself, on its own PATH and then in your interactive shell.';
export const COMMAND_REFUSED = 'One word or one absolute path: no spaces, and no shell characters.';
export const COMMAND_NO_CONNECTION = 'Connect to the daemon to set the command';

/** Whether the machine may be told to start the CLI as `value`: one word or one absolute path. */
export function validProviderCommand(value: string): boolean {
  if (value === '' || value.length > MAX_COMMAND) return false;
  if (value === '.' || value === '..' || value.startsWith('-')) return false;
  if (value.includes('/') && !value.startsWith('/')) return false;
  for (const ch of value) {
    const code = ch.codePointAt(0) ?? 0;
    if (code < 0x20 || code === 0x7f || /\s/u.test(ch)) return false;
    if (COMMAND_REFUSED_CHARS.includes(ch)) return false;
  }
  return true;
}

const EFFORT_LABELS: Readonly<Record<string, string>> = {
  claude: 'Thinking level',
  codex: 'Reasoning effort',
};

export function effortLabel(vendor: string): string {
  return Object.hasOwn(EFFORT_LABELS, vendor) ? EFFORT_LABELS[vendor]! : 'Effort';
}

export function effortHelp(vendor: string): string {
  const base =
    "A new session of this CLI starts on this level, and the session's own control changes it from there.";
  return vendor === 'codex'
    ? `${base} Ultra is offered by one Codex model today, and other models refuse it.`
    : base;
}

export function effortOptionLabel(level: string): string {
  return level === '' ? 'Default' : (level[0]?.toUpperCase() ?? '') + level.slice(1);
}

/** The vendor's levels in picker order; none for a vendor without a list. */
export function effortLevels(vendor: string): readonly string[] {
  return Object.hasOwn(EFFORT_LEVELS, vendor) ? (EFFORT_LEVELS[vendor] ?? []) : [];
}

/** Where the machine saw the limits: "{source} · last observed {when}", the source, or not yet. */
export function limitsSourceText(
  source: string | null,
  observedAt: number | null,
  now: number,
): string {
  if (source === null || source === '') return 'not seen yet';
  if (observedAt === null || !Number.isFinite(observedAt) || observedAt <= 0) return source;
  // Seconds and milliseconds both arrive; anything below 1e12 is seconds.
  const ms = observedAt < 1e12 ? observedAt * 1000 : observedAt;
  return `${source} · last observed ${relativeLastSeen(ms, now)}`;
}

export type LoginCheckStatus = 'ok' | 'no_login' | 'expired' | 'failed' | 'unsupported';

export interface LoginCheck {
  status: LoginCheckStatus | string;
  /** Unix seconds on the daemon's clock. */
  checked_at: number;
}

/** The limits check's status line. */
export function loginStatusText(check: LoginCheck | null, now: number): string {
  if (check === null) return 'Not checked yet';
  switch (check.status) {
    case 'ok':
      return `Checked ${relativeLastSeen(check.checked_at * 1000, now)}`;
    case 'no_login':
      return 'No Claude login on this machine';
    case 'unsupported':
      return 'Claude is not using a subscription on this machine (API key or another endpoint)';
    default:
      return 'Could not read the limits. Try again later.';
  }
}

/** How long Refresh stays disabled (one rule for every login usage read). */
export { refreshWaitMs } from './loginUsageWait';
