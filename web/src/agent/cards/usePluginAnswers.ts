// How an agent pane's plugin cards answer: "plugins.call.respond" on the pane's machine, with the
// plugin titles of the workspace's list and the scopes this device holds there.

import { useMemo } from 'react';
import { pluginsApi } from '../../core/plugins';
import type { ControlRequester } from '../../core/types/connection';
import { useDaemonScopes } from '../../hooks/scopes';
import { useSharedPlugins } from '../../hooks/usePlugins';
import type { PluginAnswers } from './DockCards';
import { NO_SUPPLY_SOURCE } from './grantConfirm';

export const CANNOT_ANSWER = 'This view cannot answer plugin calls.';

export function usePluginAnswers(input: {
  request: ControlRequester | undefined;
  machineId: string | null;
  workspaceId: string | null;
  paneId: string;
  machineName: string | undefined;
}): PluginAnswers {
  const { request, machineId, workspaceId, paneId, machineName } = input;
  const plugins = useSharedPlugins(
    request ?? null,
    machineId ?? '',
    workspaceId ?? undefined,
    null,
  );
  const scopes = useDaemonScopes();
  return useMemo<PluginAnswers>(() => {
    const api = request !== undefined ? pluginsApi(request) : null;
    const titles = new Map(plugins.map((p) => [p.id, p.title || p.id]));
    return {
      onDecision: (requestId, decision, options) =>
        api === null
          ? Promise.reject(new Error(CANNOT_ANSWER))
          : api.callRespond(paneId, requestId, decision, options ?? {}),
      onUnlock: (requestId, inputs) => {
        // A refused unlock comes back as the next unlock round or the call's resolution.
        void api?.callUnlock(paneId, requestId, inputs).catch(() => {});
      },
      onDeny: (requestId) => {
        void api?.callRespond(paneId, requestId, 'deny').catch(() => {});
      },
      pluginTitle: (plugin) => titles.get(plugin) ?? plugin,
      machineName,
      // No KeePass typing source is wired into this window yet: such a card is allowed elsewhere.
      holds: { scopes: scopes ?? [], supplyHold: NO_SUPPLY_SOURCE },
      disabledReason: api === null ? CANNOT_ANSWER : null,
    };
  }, [request, plugins, paneId, machineName, scopes]);
}
