// The start flow bound to the page's machines: the facade through its own control connection,
// any other machine only over the connection whose hello is the trusted one, pinned for the
// length of one start. Everything the New session sheet's host reads comes from here too.

import { useEffect, useMemo, useRef } from 'react';
import type { Workspace, Trees } from '../core/types/machineState';
import type { ControlApi } from '../hooks/useControl';
import type { MachinesApi } from '../hooks/useMachines';
import { trustedHello, type MachineIds } from '../machines/identities';
import { useSessionCreation, type SessionCreation } from '../agent/start/useSessionCreation';
import {
  useStartSheetState,
  type StartSheetSources,
  type StartSheetState,
} from '../agent/start/StartSheetHost';
import { useToasts } from '../ui/toast';
import { machineRequests } from './appTrees';
import type { ShellSelectionApi } from './shellSelection';

export interface StartWiring {
  creation: SessionCreation;
  sources: StartSheetSources;
  sheet: StartSheetState;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function useStartWiring({
  api,
  ids,
  control,
  shell,
  trees,
  viewWorkspace,
}: {
  api: MachinesApi;
  ids: MachineIds;
  /** The facade's control connection. */
  control: ControlApi;
  shell: Pick<ShellSelectionApi, 'selectSessionOn' | 'viewMachineId'>;
  trees: Trees;
  viewWorkspace: Workspace | null;
}): StartWiring {
  const { pool, facadeId } = api;
  const toasts = useToasts();
  const names = useMemo(() => new Map(api.machines.map((m) => [m.id, m.name])), [api.machines]);
  const creation = useSessionCreation({
    activeMachineId: facadeId,
    requestFor: (id) => {
      if (id === facadeId) return control.request;
      return async (type, params = {}) => {
        try {
          return await machineRequests(pool, ids, id).request(type, params);
        } catch (error) {
          pool.noteError(id, messageOf(error));
          throw error;
        }
      };
    },
    pin: control.pin,
    pinOn: (id) => (trustedHello(pool, ids, id) === null ? null : pool.pinRequester(id)),
    noteError: control.noteError,
    noteErrorOn: (id, message) => pool.noteError(id, message),
    machineNameOf: (id) => names.get(id) ?? null,
    daemonFor: (id) =>
      id === facadeId ? (pool.getSnapshot()[id]?.daemon ?? null) : trustedHello(pool, ids, id),
    workspacesOf: (id) => (Object.hasOwn(trees, id) ? (trees[id] ?? []) : []),
    selectSessionOn: (ref) => void shell.selectSessionOn(ref),
    viewMachineId: shell.viewMachineId,
    viewWorkspace,
    pushToast: (toast) => void toasts.push(toast),
  });
  const { createSession } = creation;
  const sheet = useStartSheetState();
  // One quiet requester per machine for the sheet's lookups, reading the connections live.
  const quiet = useRef(new Map<string, ReturnType<StartSheetSources['quietRequestFor']>>());
  const live = useRef({ control, ids });
  useEffect(() => {
    live.current = { control, ids };
  });
  const sources = useMemo<StartSheetSources>(
    () => ({
      quietRequestFor: (id) => {
        let request = quiet.current.get(id);
        if (request === undefined) {
          request = (type, params = {}) =>
            id === facadeId
              ? live.current.control.probe(type, params)
              : machineRequests(pool, live.current.ids, id).probe(type, params);
          quiet.current.set(id, request);
        }
        return request;
      },
      stateOf: (id) => {
        const entry = pool.getSnapshot()[id];
        if (!entry) return null;
        // Another machine's tree is read only while its identity holds.
        const workspaces = Object.hasOwn(trees, id) ? trees[id] : undefined;
        return workspaces === undefined ? null : { ...entry.state, workspaces };
      },
      machineNameOf: (id) => names.get(id) ?? null,
      connected: (id) =>
        pool.getSnapshot()[id]?.conn === 'connected' &&
        (id === facadeId || trustedHello(pool, ids, id) !== null),
      createSession: (ref, choice) => createSession(ref, choice),
    }),
    [pool, trees, names, facadeId, ids, createSession],
  );
  return { creation, sources, sheet };
}
