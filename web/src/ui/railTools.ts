// What a press on a tool's rail entry (SSH, KeePass) does, read from the plugin list: open the
// client dialog the tool's row names, say why it is blocked, or say that it is off.
import type { PluginInfo } from '../core/plugins';
import { toolsRows } from './palette/paletteTools';

export type RailToolAction =
  { kind: 'open' } | { kind: 'blocked'; reason: string } | { kind: 'off' };

export function railToolAction(
  plugins: readonly PluginInfo[],
  dialogId: string,
  knows: (dialogId: string) => boolean,
): RailToolAction {
  const row = toolsRows(plugins, knows).find((r) => r.opens === dialogId);
  if (row === undefined) return { kind: 'off' };
  if (row.disabledReason !== undefined) return { kind: 'blocked', reason: row.disabledReason };
  return { kind: 'open' };
}

/**
 * Whether the tool's vault is open: some enabled, ready plugin offers the dialog and says so. A
 * daemon that never sends the flag reads as locked for SSH, and as open for any other tool.
 */
export function railToolUnlocked(plugins: readonly PluginInfo[], dialogId: string): boolean {
  return plugins.some(
    (p) =>
      p.enabled &&
      p.status.state === 'ready' &&
      p.commands.some((c) => c.opens === dialogId) &&
      (p.status.unlocked === true || (dialogId !== 'ssh.hosts' && p.status.unlocked === undefined)),
  );
}
