// The words of a machine's fleet tools for Claude outside Tarvo: each row's line, the line of the
// Claude CLI's state, and when it was last checked.

import type { FleetOutside, OutsideRow } from '../fleet/capOutside';
import { namesAnd } from './nameLists';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
const skillsCount = (n: number) => `${n} ${plural(n, 'skill', 'skills')}`;
const lowerFirst = (text: string) => text.charAt(0).toLowerCase() + text.slice(1);

const ITEM_WORDS: Readonly<Record<string, string>> = {
  installed: 'installed · the same version Tarvo sessions use',
  installing: 'installing…',
  updating: 'updating…',
  removing: 'removing…',
  removed_outside: 'removed outside Tarvo, so it is not put back on its own',
  failed: 'failed',
};

/** Why a shared plugin waits before it can be installed, as the capability words say it. */
function waitingWords(reason: string, machine: string): string {
  switch (reason) {
    case 'needs_approval':
      return 'Needs your approval';
    case 'needs_adapting':
      return 'Needs adapting';
    case 'missing_secret':
      return 'Needs a key';
    case 'content_pending':
      return `Copying files to ${machine}`;
    case 'adaptation_stale':
      return 'The machine that shared it changed this hook · the adapted version keeps running';
    default:
      return reason;
  }
}

/** A row's line; `skills` is the number of loaded skills, for the skills row. */
export function outsideRowLine(row: OutsideRow, skills: number, machine: string): string {
  if (row.state === 'not_installed_yet')
    return row.kind === 'skills'
      ? `${skillsCount(skills)} · not installed yet`
      : 'not installed yet';
  if (row.state === 'not_installed') {
    if (row.missingProgram)
      return row.program !== undefined && row.program !== ''
        ? `not installed · ${row.program} is not on this machine`
        : 'not installed · a program it needs is not on this machine';
    return `not installed · ${lowerFirst(waitingWords(row.reason ?? '', machine))}`;
  }
  if (row.kind === 'skills')
    return row.state === 'installed'
      ? `${skillsCount(skills)} · installed as one plugin, tarvo-fleet-skills`
      : `${skillsCount(skills)} · ${ITEM_WORDS[row.state] ?? row.state}`;
  return ITEM_WORDS[row.state] ?? row.state;
}

/** "Checked …" of a time in unix seconds or milliseconds, against now in milliseconds. */
export function checkedLine(checkedAt: number, now: number): string {
  const at = checkedAt >= 1e12 ? checkedAt : checkedAt * 1000;
  const minutes = Math.floor(Math.max(0, now - at) / 60_000);
  if (minutes < 1) return 'Checked just now';
  if (minutes < 60) return `Checked ${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `Checked ${hours} h ago`;
  return `Checked ${Math.floor(hours / 24)} days ago`;
}

/** The line of the daemon's work with the Claude CLI; null once it is off and torn down. */
export function outsideStateLine(
  outside: FleetOutside,
  counts: { total: number; hooks: number; skills: boolean; plugins: number },
): string | null {
  const reason = outside.reason ?? '';
  if (!outside.on) {
    if (outside.state === 'off' && outside.items.length === 0) return null;
    if (outside.state === 'error') return `Could not finish turning off: ${reason}`;
    return 'Turning off: uninstalling…';
  }
  if (outside.state === 'ok') {
    const cli =
      outside.cliVersion === undefined ? 'The Claude CLI' : `Claude CLI ${outside.cliVersion}`;
    if (counts.total === 0)
      return `${cli} has no plugins installed from the tarvo-fleet marketplace.`;
    const parts = [
      counts.hooks > 0 ? `${counts.hooks} ${plural(counts.hooks, 'hook', 'hooks')}` : null,
      counts.skills ? 'the fleet skills' : null,
      counts.plugins > 0
        ? `${counts.plugins} ${plural(counts.plugins, 'plugin', 'plugins')}`
        : null,
    ].filter((p): p is string => p !== null);
    return `${cli} has ${counts.total} ${plural(counts.total, 'plugin', 'plugins')} installed from the tarvo-fleet marketplace: ${namesAnd(parts)}.`;
  }
  if (outside.state === 'working') return 'Working with the Claude CLI…';
  if (outside.state === 'error') return `The Claude CLI reported a problem: ${reason}`;
  return `Not available here: ${reason}`;
}
