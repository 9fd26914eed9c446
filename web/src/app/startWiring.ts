// The start flow bound to the page's machines: the facade through its own control connection,
// any other machine only over the connection whose hello is the trusted one, pinned for the
// length of one start. Everything the New session sheet's host reads comes from here too.

import { useCallback, useEffect, useMemo, useRef } from 'react';
import type { SessionRef, Workspace, Trees } from '../core/types/machineState';
import type { SignInHostProps } from '../agent/SignInHost';
import type { StartElsewhere } from '../agent/SignInNotice';
import { signedInElsewhere } from '../agent/claudeSignIn';
import { summarizeCatalog, type MachineClis } from '../fleet/placement';
import { knowsFixedMachine } from '../workspaces/fixedMachine';
import { hasDaemonFeature } from '../core/hello';
import { WORKSPACE_INIT_FEATURE } from '../agent/start/StartProjectDialogs';
import { paneStreamBase } from './sessionWiring';
import { useSignIn, type SignInMachine } from './signInWiring';
import type { ControlRequester } from '../core/types/connection';
import type { ControlApi } from '../hooks/useControl';
import type { MachinesApi } from '../hooks/useMachines';
import { trustedHello, type MachineIds } from '../machines/identities';
import { useSessionCreation, type SessionCreation } from '../agent/start/useSessionCreation';
import {
  useStartSheetState,
  type StartSheetSources,
  type StartSheetState,
} from '../agent/start/StartSheetHost';
import { useToasts } from '../ui/kit/toast';
import { machineRequests } from './appTrees';
import type { ShellSelectionApi } from './shellSelection';

export interface StartWiring {
  creation: SessionCreation;
  sources: StartSheetSources;
  sheet: StartSheetState;
  /** What the sign-in dialog's host reads. */
  signInHost: SignInHostProps;
  /** What a signed-out session offers to start elsewhere with. */
  startElsewhere: StartElsewhere;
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
  selected = null,
}: {
  api: MachinesApi;
  ids: MachineIds;
  /** The facade's control connection. */
  control: ControlApi;
  shell: Pick<ShellSelectionApi, 'selectSessionOn' | 'viewMachineId'>;
  trees: Trees;
  viewWorkspace: Workspace | null;
  /** The session on screen. */
  selected?: SessionRef | null;
}): StartWiring {
  const { pool, facadeId } = api;
  const toasts = useToasts();
  const names = useMemo(() => new Map(api.machines.map((m) => [m.id, m.name])), [api.machines]);
  const requestFor = (id: string): ControlRequester => {
    if (id === facadeId) return control.request;
    return async (type, params = {}) => {
      try {
        return await machineRequests(pool, ids, id).request(type, params);
      } catch (error) {
        pool.noteError(id, messageOf(error));
        throw error;
      }
    };
  };
  const creation = useSessionCreation({
    activeMachineId: facadeId,
    requestFor,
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
  const { createSession, createPane, runInTerminal } = creation;
  const sheet = useStartSheetState();
  // One quiet requester per machine for the sheet's lookups, reading the connections live.
  const quiet = useRef(new Map<string, ReturnType<StartSheetSources['quietRequestFor']>>());
  const live = useRef({ control, ids });
  useEffect(() => {
    live.current = { control, ids };
  });
  const stateOf = useCallback(
    (id: string) => {
      const entry = pool.getSnapshot()[id];
      if (!entry) return null;
      // Another machine's tree is read only while its identity holds.
      const workspaces = Object.hasOwn(trees, id) ? trees[id] : undefined;
      return workspaces === undefined ? null : { ...entry.state, workspaces };
    },
    [pool, trees],
  );
  const connected = useCallback(
    (id: string) =>
      pool.getSnapshot()[id]?.conn === 'connected' &&
      (id === facadeId || trustedHello(pool, ids, id) !== null),
    [pool, ids, facadeId],
  );
  const sources = useMemo<StartSheetSources>(
    () => ({
      machines: api.machines,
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
      stateOf,
      machineNameOf: (id) => names.get(id) ?? null,
      connected,
      trustedIds: ids,
      initsWorkspaces: (id) =>
        hasDaemonFeature(
          id === facadeId ? (pool.getSnapshot()[id]?.daemon ?? null) : trustedHello(pool, ids, id),
          WORKSPACE_INIT_FEATURE,
        ),
      knowsFixedMachine: (id) =>
        knowsFixedMachine(
          id === facadeId ? (pool.getSnapshot()[id]?.daemon ?? null) : trustedHello(pool, ids, id),
        ),
      createSession: (ref, choice) => createSession(ref, choice),
      createPane: (ref, choice) => createPane(ref, choice),
      runInstaller: (id, vendor, argv) =>
        runInTerminal(id, argv, { name: `install ${vendor}`, background: true }),
    }),
    [
      api.machines,
      pool,
      ids,
      stateOf,
      connected,
      names,
      facadeId,
      createSession,
      createPane,
      runInTerminal,
    ],
  );

  // The sign-in follows every machine whose tree may be read.
  const { connections } = api;
  const signInMachines = useMemo(() => {
    const out: Record<string, SignInMachine> = {};
    for (const id of Object.keys(connections)) {
      out[id] = { state: stateOf(id), connected: connected(id) };
    }
    return out;
  }, [connections, stateOf, connected]);
  const signIn = useSignIn({
    machines: signInMachines,
    runInTerminal: creation.runInTerminal,
    requestFor,
    resolveProvider: (id, vendor) =>
      id === facadeId
        ? control.resolveProvider(vendor)
        : requestFor(id)('provider.resolve', { vendor }),
    selectSessionOn: (ref) => void shell.selectSessionOn(ref),
    selectedTab: selected,
  });
  const signInHost: SignInHostProps = {
    signIn,
    stateOf,
    connectedOf: connected,
    nameOf: (id) => names.get(id) ?? null,
    wsBaseOf: (id) => (connected(id) ? paneStreamBase(connections[id], id === facadeId) : null),
    requestFor,
    onResize: (id, paneId, cols, rows) =>
      void requestFor(id)('pane.resize', { pane_id: paneId, cols, rows }).catch(() => {}),
  };
  const { open } = sheet;
  const startElsewhere = useMemo<StartElsewhere>(
    () => ({
      signedInOn: (vendor, machineId) => {
        const readiness: Record<string, MachineClis> = {};
        for (const m of api.machines) {
          const state = connected(m.id) ? stateOf(m.id) : null;
          if (state !== null) readiness[m.id] = summarizeCatalog(state.catalog);
        }
        return signedInElsewhere(readiness, api.machines, machineId, vendor);
      },
      // A sheet that named no machine: Tarvo picks moves it where the CLI is signed in.
      start: ({ machineId, workspaceId, vendor }) =>
        open({ machineId, workspaceId, vendor, kind: 'agent', plain: true }),
    }),
    [api.machines, connected, stateOf, open],
  );
  return { creation, sources, sheet, signInHost, startElsewhere };
}
