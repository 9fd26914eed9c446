// How an agent pane's plugin cards answer: "plugins.call.respond" on the pane's machine, with the
// plugin titles of the workspace's list and the scopes this device holds there.

import { createElement, useMemo } from 'react';
import { pluginsApi } from '../../core/plugins';
import type { ControlRequester } from '../../core/types/connection';
import { useDaemonScopes } from '../../hooks/scopes';
import { useSharedPlugins } from '../../hooks/usePlugins';
import type { PendingPluginCard } from '../feedState';
import type { PluginAnswers } from './DockCards';
import { useMachineAccessContext } from '../../machines/access';
import { useSecretSupply } from './useSecretSupply';
import { SecretSupplyUnlock } from './SecretSupplyUnlock';

export const CANNOT_ANSWER = 'This view cannot answer plugin calls.';
/** Any answer but a deny to a card about another machine: that card carries its answers itself. */
export const ALLOWED_FROM_CARD = 'This card is allowed from the card itself.';

/** Whether the plugin card an answer is for names another machine, on the stream's card or the tree's mirror. */
export function isRemoteCard(
  requestId: string,
  card: PendingPluginCard | null,
  mirror: PendingPluginCard | null,
): boolean {
  return [card, mirror].some(
    (c) =>
      c !== null &&
      c.kind === 'call' &&
      c.request.request_id === requestId &&
      c.request.target_machine !== undefined,
  );
}

export function usePluginAnswers(input: {
  request: ControlRequester | undefined;
  machineId: string | null;
  workspaceId: string | null;
  paneId: string;
  machineName: string | undefined;
  /** The stream's pending card and the tree's mirror of it. */
  card: PendingPluginCard | null;
  mirror: PendingPluginCard | null;
}): PluginAnswers {
  const { request, machineId, workspaceId, paneId, machineName, card, mirror } = input;
  const plugins = useSharedPlugins(
    request ?? null,
    machineId ?? '',
    workspaceId ?? undefined,
    null,
  );
  const scopes = useDaemonScopes();
  const access = useMachineAccessContext();
  const callCard = card?.kind === 'call' ? card.request : null;
  const supply = useSecretSupply({
    request: callCard,
    access,
    api: request !== undefined ? pluginsApi(request) : null,
    paneId,
    thisMachine: machineName ?? '',
  });
  const { hold: supplyHold, allow: supplyAllow, rows: supplyRowsShown } = supply;
  const supplied = supply.supply !== null ? (callCard?.request_id ?? null) : null;
  const locked = supply.source?.kind === 'locked' ? supply.source : null;
  const supplyRefresh = supply.refresh;
  const supplyAction = useMemo(
    () =>
      locked === null || access === null
        ? null
        : createElement(SecretSupplyUnlock, {
            access,
            target: locked,
            onUnlocked: supplyRefresh,
          }),
    [locked, access, supplyRefresh],
  );
  return useMemo<PluginAnswers>(() => {
    const api = request !== undefined ? pluginsApi(request) : null;
    const titles = new Map(plugins.map((p) => [p.id, p.title || p.id]));
    return {
      onDecision: (requestId, decision, options) => {
        if (api === null) return Promise.reject(new Error(CANNOT_ANSWER));
        // An allow here would report the change as made while nothing ran on the target.
        if (decision !== 'deny' && isRemoteCard(requestId, card, mirror))
          return Promise.reject(new Error(ALLOWED_FROM_CARD));
        // A KeePass card read on another machine allows through the supply's own read.
        if (decision === 'allow_once' && requestId === supplied) return supplyAllow();
        return api.callRespond(paneId, requestId, decision, options ?? {});
      },
      onUnlock: (requestId, inputs) => {
        // A refused unlock comes back as the next unlock round or the call's resolution.
        void api?.callUnlock(paneId, requestId, inputs).catch(() => {});
      },
      onDeny: (requestId) => {
        void api?.callRespond(paneId, requestId, 'deny').catch(() => {});
      },
      pluginTitle: (plugin) => titles.get(plugin) ?? plugin,
      machineName,
      paneId,
      ...(machineId !== null ? { machineId } : {}),
      holds: { scopes: scopes ?? [], supplyHold },
      ...(supplyAction === null ? {} : { supplyAction }),
      supplyRows: supplied === null ? null : { requestId: supplied, rows: supplyRowsShown },
      disabledReason: api === null ? CANNOT_ANSWER : null,
    };
  }, [
    request,
    plugins,
    paneId,
    machineId,
    machineName,
    scopes,
    card,
    mirror,
    supplyHold,
    supplyAllow,
    supplied,
    supplyAction,
    supplyRowsShown,
  ]);
}
