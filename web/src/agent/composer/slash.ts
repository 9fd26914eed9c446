// The slash popover's rules: when the box is a command being typed, which commands match it and
// in what order, and which entry is highlighted before the person moves.

import type { SlashCommand } from '../../core/events';

export type MatchTier = 0 | 1 | 2;

export interface RankedCommand {
  command: SlashCommand;
  tier: MatchTier;
  builtin: boolean;
}

/** The typed name while the whole box is "/" and a run of non-blank characters, else null. */
export function slashQuery(text: string): string | null {
  const match = /^\/(\S*)$/u.exec(text);
  return match === null ? null : (match[1] ?? '');
}

function tierOf(name: string, query: string): MatchTier | null {
  const n = name.toLowerCase();
  const q = query.toLowerCase();
  if (n === q) return 0;
  if (n.startsWith(q)) return 1;
  if (n.includes(q)) return 2;
  return null;
}

/** Built-in before custom, then exact, prefix and containing matches, then the catalogue order. */
export function rankCommands(commands: readonly SlashCommand[], query: string): RankedCommand[] {
  const ranked: (RankedCommand & { at: number })[] = [];
  commands.forEach((command, at) => {
    const tier = tierOf(command.name, query);
    if (tier !== null) ranked.push({ command, tier, builtin: command.group === 'builtin', at });
  });
  ranked.sort((a, b) => Number(b.builtin) - Number(a.builtin) || a.tier - b.tier || a.at - b.at);
  return ranked.map(({ command, tier, builtin }) => ({ command, tier, builtin }));
}

const runnable = (entry: RankedCommand) => entry.command.unsupported === undefined;

/**
 * The first runnable exact match, else the first runnable prefix match, else the first runnable
 * entry, else the first entry; -1 for an empty list.
 */
export function defaultHighlight(ranked: readonly RankedCommand[]): number {
  for (const wanted of [
    (e: RankedCommand) => e.tier === 0,
    (e: RankedCommand) => e.tier === 1,
    () => true,
  ]) {
    const at = ranked.findIndex((e) => runnable(e) && wanted(e));
    if (at !== -1) return at;
  }
  return ranked.length > 0 ? 0 : -1;
}

/** The next (or previous) runnable entry from `from`, wrapping around; `from` when none is. */
export function stepHighlight(
  ranked: readonly RankedCommand[],
  from: number,
  direction: 1 | -1,
): number {
  const n = ranked.length;
  for (let i = 1; i <= n; i++) {
    const at = (((from + direction * i) % n) + n) % n;
    if (runnable(ranked[at]!)) return at;
  }
  return from;
}

/** Whether the typed name is exactly one of the commands: Enter then sends it as typed. */
export function isExactCommand(commands: readonly SlashCommand[], query: string): boolean {
  return commands.some((c) => c.name === query);
}
