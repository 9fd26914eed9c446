// The command palette as the shell mounts it: the facade's plugin tools read while it is open
// and connected, their runs landing in the facade's workspace, dialogs opened on the facade; the
// artifact catalog's rows when there is one.

import { useMemo } from 'react';
import { artifactItems } from '../artifacts/artifactPaletteItems';
import { useArtifactCatalog } from '../artifacts/ArtifactCatalogProvider';
import type { ControlRequester } from '../core/controlRequester';
import { pluginsApi } from '../core/plugins';
import { usePlugins } from '../hooks/usePlugins';
import { knowsClientDialog, useClientDialogs } from '../ui/palette/clientDialogs';
import { CommandPalette, type CommandPaletteProps } from '../ui/palette/CommandPalette';
import { buildLandingDeps, type TabMaker } from '../ui/palette/paletteTools';
import { useToasts } from '../ui/kit/toast';
import type { ToolsHost } from '../ui/palette/useToolsDrillIn';

/** What the palette lists and where a pick goes, handed through as the shell gives it. */
type PaletteContent = Pick<
  CommandPaletteProps,
  | 'sessions'
  | 'manyMachines'
  | 'hereMachineId'
  | 'selection'
  | 'onSelectSession'
  | 'onSplitSession'
  | 'actions'
  | 'slash'
  | 'foot'
>;

export interface AppPaletteProps extends PaletteContent {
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
    facadeHello,
    pluginsChanged,
    toolsWorkspaceId,
    createTab,
    deleteTab,
    onSelectFacadeSession,
    compact,
    onClose,
    ...content
  } = props;
  const view = usePlugins(
    facadeRequest,
    facadeId,
    toolsWorkspaceId ?? undefined,
    pluginsChanged,
    facadeHello,
  );
  const artifacts = useArtifactCatalog();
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
      {...content}
      {...(artifacts === null
        ? {}
        : { artifacts: (here) => artifactItems(artifacts, here, onClose, Date.now()) })}
      tools={tools}
      onClose={onClose}
      layout={compact ? 'stacked' : 'split'}
    />
  );
}
