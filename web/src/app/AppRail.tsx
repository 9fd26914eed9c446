// The desktop rail with its tool entries: SSH and KeePass open their windows on the dialog machine
// after the plugin list is read again; a tool that is off or blocked lands on Settings > Tools,
// a blocked one with the daemon's reason on the error line.
import { useRef } from 'react';
import type { ControlRequester } from '../core/controlRequester';
import { pluginsApi } from '../core/plugins';
import { usePlugins } from '../hooks/usePlugins';
import { KeyGlyph, TerminalGlyph } from '../ui/kit/glyphs';
import { knowsClientDialog, useClientDialogs } from '../ui/palette/clientDialogs';
import { IconRail, type RailEntry } from '../ui/rail/IconRail';
import { railToolAction, railToolUnlocked } from '../ui/railTools';
import { DIALOG_ID as SSH_DIALOG } from '../ui/ssh/SshHostsDialog';
import { DIALOG_ID as KEEPASS_DIALOG } from '../ui/keepass/KeePassBrowserDialog';

export interface RailToolsSource {
  /** The dialog machine's requests while it is connected. */
  request: ControlRequester | null;
  machineId: string;
  changed: unknown;
  hello: unknown;
  /** Puts a sentence on the error line; null clears it. */
  onError: (text: string | null) => void;
  /** Opens Settings on Tools. */
  openTools: () => void;
}

export function AppRail(props: {
  entries: RailEntry[];
  foot: RailEntry[];
  tools: RailToolsSource;
}) {
  const { tools } = props;
  const view = usePlugins(tools.request, tools.machineId, undefined, tools.changed, tools.hello);
  const dialogs = useClientDialogs();
  const pressing = useRef(false);
  const tool = (
    id: string,
    name: string,
    dialogId: string,
    glyph: RailEntry['glyph'],
  ): RailEntry => {
    const unlocked = railToolUnlocked(view.plugins, dialogId);
    return {
      id,
      label: unlocked ? `${name} - unlocked` : name,
      glyph,
      dot: unlocked,
      disabled: tools.request === null ? 'not connected' : null,
      onPress: () => {
        const request = tools.request;
        if (request === null || pressing.current) return;
        pressing.current = true;
        void pluginsApi(request)
          .list()
          .then(
            (plugins) => {
              const action = railToolAction(plugins, dialogId, knowsClientDialog);
              tools.onError(action.kind === 'blocked' ? action.reason : null);
              if (action.kind === 'open') dialogs.open(dialogId, { machineId: tools.machineId });
              else tools.openTools();
            },
            (error: unknown) =>
              tools.onError(error instanceof Error ? error.message : String(error)),
          )
          .finally(() => {
            pressing.current = false;
          });
      },
    };
  };
  const ssh = tool('ssh', 'SSH', SSH_DIALOG, TerminalGlyph);
  const keepass = tool('keepass', 'KeePass', KEEPASS_DIALOG, KeyGlyph);
  return <IconRail entries={[...props.entries, ssh, keepass]} foot={props.foot} />;
}
