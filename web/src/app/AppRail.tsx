// The desktop rail with its tool entries: SSH opens the hosts window on the dialog machine after
// the plugin list is read again, and says on the error line why it cannot.
import { useRef } from 'react';
import type { ControlRequester } from '../core/controlRequester';
import { pluginsApi } from '../core/plugins';
import { usePlugins } from '../hooks/usePlugins';
import { TerminalGlyph } from '../ui/kit/glyphs';
import { knowsClientDialog, useClientDialogs } from '../ui/palette/clientDialogs';
import { IconRail, type RailEntry } from '../ui/rail/IconRail';
import { railToolAction, railToolUnlocked } from '../ui/railTools';
import { DIALOG_ID as SSH_DIALOG } from '../ui/ssh/SshHostsDialog';

export const SSH_OFF = 'SSH is not available on this machine.';

export interface RailToolsSource {
  /** The dialog machine's requests while it is connected. */
  request: ControlRequester | null;
  machineId: string;
  changed: unknown;
  hello: unknown;
  /** Puts a sentence on the error line; null clears it. */
  onError: (text: string | null) => void;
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
  const unlocked = railToolUnlocked(view.plugins, SSH_DIALOG);
  const ssh: RailEntry = {
    id: 'ssh',
    label: unlocked ? 'SSH - unlocked' : 'SSH',
    glyph: TerminalGlyph,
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
            const action = railToolAction(plugins, SSH_DIALOG, knowsClientDialog);
            if (action.kind === 'open') {
              tools.onError(null);
              dialogs.open(SSH_DIALOG, { machineId: tools.machineId });
            } else tools.onError(action.kind === 'blocked' ? action.reason : SSH_OFF);
          },
          (error: unknown) => tools.onError(error instanceof Error ? error.message : String(error)),
        )
        .finally(() => {
          pressing.current = false;
        });
    },
  };
  return <IconRail entries={[...props.entries, ssh]} foot={props.foot} />;
}
