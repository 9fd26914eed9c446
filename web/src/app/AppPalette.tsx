// The command palette as the shell mounts it: the facade's plugin tools read while it is open
// and connected, their runs landing in the facade's workspace, dialogs opened on the facade.

import { useMemo } from 'react';
import type { ControlRequester } from '../core/controlRequester';
import { pluginsApi } from '../core/plugins';
import type { SessionRef } from '../core/types/machineState';
import { usePlugins } from '../hooks/usePlugins';
import { knowsClientDialog, useClientDialogs } from '../ui/clientDialogs';
import { CommandPalette, type PaletteSelection } from '../ui/CommandPalette';
import type { ScopedSessionAcross } from '../ui/palette';
import type { PaletteItem } from '../ui/paletteItems';
import { buildLandingDeps, type TabMaker } from '../ui/paletteTools';
import { useToasts } from '../ui/toast';
import type { ToolsHost } from '../ui/useToolsDrillIn';

export interface AppPaletteProps {
  sessions: readonly ScopedSessionAcross[];
  manyMachines: boolean;
  hereMachineId: string;
  selection: PaletteSelection | null;
  onSelectSession: (ref: SessionRef) => void;
  actions: readonly PaletteItem[];
  facadeId: string;
  /** The facade's requests while it is connected, else null (no tools are listed). */
  facadeRequest: ControlRequester | null;
  facadeHello: unknown;
  pluginsChanged: unknown;
  /** The facade workspace a tool's pane lands in. */
  toolsWorkspaceId: string | null;
  createTab: TabMaker;
  deleteTab: (tabId: string) => void;
  onSelectFacadeSession: (workspaceId: string, tabId: string) => void;
  compact: boolean;
  onClose: () => void;
}

export function AppPalette(props: AppPaletteProps) {
  const {
    facadeRequest,
    facadeId,
    toolsWorkspaceId,
    createTab,
    deleteTab,
    onSelectFacadeSession,
    onClose,
  } = props;
  const view = usePlugins(
    facadeRequest,
    facadeId,
    toolsWorkspaceId ?? undefined,
    props.pluginsChanged,
    props.facadeHello,
  );
  const toasts = useToasts();
  const dialogs = useClientDialogs();
  const api = useMemo(
    () => (facadeRequest === null ? null : pluginsApi(facadeRequest)),
    [facadeRequest],
  );
  const plugins = view.plugins;
  const tools = useMemo<ToolsHost | null>(() => {
    if (api === null) return null;
    return {
      api,
      plugins,
      workspaceId: toolsWorkspaceId,
      landing: buildLandingDeps({
        workspaceId: toolsWorkspaceId,
        onSelectSession: onSelectFacadeSession,
        toast: (toast) => void toasts.push(toast),
        createTab,
        deleteTab,
      }),
      knows: knowsClientDialog,
      openDialog: (id) => {
        dialogs.open(id, { machineId: facadeId });
        onClose();
      },
    };
  }, [
    api,
    plugins,
    toolsWorkspaceId,
    onSelectFacadeSession,
    toasts,
    createTab,
    deleteTab,
    dialogs,
    facadeId,
    onClose,
  ]);
  return (
    <CommandPalette
      sessions={props.sessions}
      manyMachines={props.manyMachines}
      hereMachineId={props.hereMachineId}
      selection={props.selection}
      onSelectSession={props.onSelectSession}
      actions={props.actions}
      tools={tools}
      onClose={onClose}
      layout={props.compact ? 'stacked' : 'split'}
    />
  );
}
