// The flows that turn a start choice into a session on one machine, made once by the
// composition root: the start api per machine, foreground and background starts with their
// toast, a pane created into an existing tab with its place request, commands run in a new
// terminal (in a workspace or the machine's system workspace), and the first messages a
// newly started session still has to send.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ControlError } from '../../core/controlError';
import type { DaemonInfo } from '../../core/hello';
import type { RequestType } from '../../core/protocol';
import { asObject } from '../../core/shape';
import { refKey } from '../../core/stateTree';
import { hasScope } from '../../core/trust';
import type { PinnedRequester } from '../../core/types/connection';
import type { SessionRef, Workspace } from '../../core/types/machineState';
import type { ControlPin } from '../../hooks/useControl';
import { compareVersions } from '../../releases/versions';
import { preferences, vendorDefaultsFor } from '../../settings/preferences';
import type { ToastInput } from '../../ui/kit/toast';
import { setPendingInput, terminalSizeParams } from '../../ui/sessionView/terminalBuffer';
import { pendingFirstMessages, type PendingMessages } from './pendingMessages';
import {
  backgroundTaskName,
  createTabOnOneMachine,
  MACHINE_CHANGED,
  NO_TAB,
  paneCreateParams,
  replyId,
  rollsBack,
  startSession,
  SYSTEM_WORKSPACE_NAME,
  SYSTEM_WORKSPACE_SINCE,
  type Placement,
  type SessionStartApi,
  type StartChoice,
  type StartedSession,
} from './startRequest';

type Params = Record<string, unknown>;
type Request = (type: RequestType, params?: Params) => Promise<unknown>;

export interface PlaceRequest {
  tabId: string;
  paneId: string;
  placement: Placement;
  seq: number;
}

export interface RunInTerminalOptions {
  name?: string;
  workspaceId?: string;
  background?: boolean;
  /** Typed into the new shell once it prints its prompt. */
  typeAfterOpen?: string;
}

export interface SessionCreationInputs {
  /** The machine the app's own control connection talks to. */
  activeMachineId: string;
  /** A machine's requester, whose refusals reach that machine's error line. */
  requestFor(machineId: string): Request;
  /** The active machine's current connection, pinned. */
  pin(): ControlPin | null;
  /** Another machine's live, trusted connection, pinned; null without one. */
  pinOn(machineId: string): PinnedRequester | null;
  noteError(message: string): void;
  noteErrorOn(machineId: string, message: string): void;
  machineNameOf(machineId: string): string | null;
  daemonFor(machineId: string): DaemonInfo | null | undefined;
  workspacesOf(machineId: string): readonly Workspace[];
  selectSessionOn(ref: SessionRef, options?: { remember?: boolean }): void;
  onSystemTask?(ref: SessionRef): void;
  viewMachineId: string;
  /** The workspace in view, on the view's machine. */
  viewWorkspace: Workspace | null;
  pushToast(toast: ToastInput): void;
}

export interface SessionCreation {
  startApiOn(machineId: string): SessionStartApi;
  createSession(
    ref: { machineId: string; workspaceId: string },
    choice: StartChoice,
    machineName?: string,
  ): Promise<StartedSession | null>;
  createPane(ref: SessionRef, choice: StartChoice): Promise<string | null>;
  raisePlaceRequest(
    ref: { machineId: string; tabId: string },
    paneId: string,
    placement: Placement,
  ): void;
  onPanePlaced(machineId: string, tabId: string): void;
  runInTerminal(
    machineId: string,
    argv: readonly string[],
    options?: RunInTerminalOptions,
  ): Promise<string>;
  /** The first messages newly started sessions still have to send. */
  pendingMessages: PendingMessages;
  placeRequests: ReadonlyMap<string, PlaceRequest>;
}

export const OPEN_TO_SEND = 'Open it to send the first message';
export const CLICK_TO_OPEN = 'Click to open it';
export const NO_SYSTEM_WORKSPACE = 'workspace.create returned no workspace';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The refusal of an older daemon, or one that cannot keep a system workspace. */
export function updateToUse(machineName: string | null): string {
  return `Update ${machineName ?? 'this machine'} to use this`;
}

/** The start api on another machine: its connection pinned now, every request checked live. */
export function pinnedStartApi(
  pinned: PinnedRequester | null,
  onRefused: (message: string) => void,
): SessionStartApi {
  if (pinned === null)
    return {
      request: () => Promise.reject(new Error(MACHINE_CHANGED)),
      fireQuiet: () => {},
      onSameMachine: () => false,
    };
  return {
    // A reconnect between two steps must refuse the rest, never send it on a connection that
    // never issued the tab.
    request: async (type, params) => {
      if (!pinned.live()) throw new Error(MACHINE_CHANGED);
      try {
        return await pinned.request(type, params);
      } catch (error) {
        onRefused(messageOf(error));
        throw error;
      }
    },
    fireQuiet: (type, params) => {
      if (pinned.live()) pinned.request(type, params).catch(() => {});
    },
    onSameMachine: () => pinned.live(),
  };
}

/** The machine's system workspace, asked of a daemon that keeps one. */
export async function askSystemWorkspace(
  api: SessionStartApi,
  machineName: string | null,
  daemon: DaemonInfo | null | undefined,
): Promise<string> {
  const refusal = updateToUse(machineName);
  const order = compareVersions(daemon?.build?.version, SYSTEM_WORKSPACE_SINCE);
  if (order === null || order < 0) throw new Error(refusal);
  const reply = await api.request('workspace.create', {
    name: SYSTEM_WORKSPACE_NAME,
    system: true,
  });
  const id = replyId(reply, 'workspace');
  if (id === null) throw new Error(NO_SYSTEM_WORKSPACE);
  if (asObject(asObject(reply)?.workspace)?.system !== true) {
    // A daemon that ignored the flag made an ordinary workspace: take it back.
    try {
      await api.request('workspace.delete', { workspace_id: id });
    } catch {
      throw new Error(`${refusal}; the workspace it made could not be removed`);
    }
    throw new Error(refusal);
  }
  return id;
}

export function useSessionCreation(inputs: SessionCreationInputs): SessionCreation {
  const latest = useRef(inputs);
  useEffect(() => {
    latest.current = inputs;
  });
  const pendingMessages = pendingFirstMessages;
  const [placeRequests, setPlaceRequests] = useState<ReadonlyMap<string, PlaceRequest>>(
    () => new Map(),
  );
  const placeSeq = useRef(0);

  const startApiOn = useCallback((machineId: string): SessionStartApi => {
    const i = latest.current;
    if (machineId === i.activeMachineId) {
      const pin = i.pin();
      const request = i.requestFor(machineId);
      return {
        request: (type, params) => request(type, params),
        fireQuiet: (type, params) => pin?.fire(type, params),
        onSameMachine: () => pin?.live() ?? false,
      };
    }
    return pinnedStartApi(i.pinOn(machineId), (message) => i.noteErrorOn(machineId, message));
  }, []);

  const raisePlaceRequest = useCallback(
    (ref: { machineId: string; tabId: string }, paneId: string, placement: Placement) => {
      placeSeq.current += 1;
      const seq = placeSeq.current;
      setPlaceRequests((current) =>
        new Map(current).set(refKey(ref.machineId, ref.tabId), {
          tabId: ref.tabId,
          paneId,
          placement,
          seq,
        }),
      );
    },
    [],
  );

  const onPanePlaced = useCallback((machineId: string, tabId: string) => {
    const key = refKey(machineId, tabId);
    setPlaceRequests((current) => {
      if (!current.has(key)) return current;
      const next = new Map(current);
      next.delete(key);
      return next;
    });
  }, []);

  const createSession = useCallback(
    async (
      ref: { machineId: string; workspaceId: string },
      choice: StartChoice,
      machineName?: string,
    ): Promise<StartedSession | null> => {
      const i = latest.current;
      const { machineId } = ref;
      const wasActive = machineId === i.activeMachineId;
      const extraFlags =
        choice.kind === 'agent' ? vendorDefaultsFor(preferences(), choice.vendor).extraFlags : [];
      let started: StartedSession | null;
      try {
        started = await startSession(startApiOn(machineId), ref.workspaceId, choice, {
          extraFlags,
          size: terminalSizeParams(),
        });
      } catch (error) {
        // The sheet is gone by now: the error line is the only place left for a refusal the
        // client raised itself. The daemon's own refusals reached it on the way.
        if (messageOf(error) === MACHINE_CHANGED) {
          if (wasActive) latest.current.noteError(MACHINE_CHANGED);
          else latest.current.noteErrorOn(machineId, MACHINE_CHANGED);
        }
        throw error;
      }
      if (started === null) return null;
      const session: SessionRef = { machineId, workspaceId: ref.workspaceId, tabId: started.tabId };
      const message = choice.firstMessage ?? '';
      const held = message.trim() !== '' && !started.firstMessageQueued;
      if (held) pendingMessages.set(machineId, started.tabId, message);
      const now = latest.current;
      if (choice.background !== true) {
        now.selectSessionOn(session);
        return started;
      }
      const name = machineName ?? now.machineNameOf(machineId) ?? 'this computer';
      now.pushToast({
        title: `Started "${backgroundTaskName(choice)}"`,
        detail: `On ${name} · ${held ? OPEN_TO_SEND : CLICK_TO_OPEN}`,
        tone: 'info',
        onSelect: () => {
          // A closed or archived tab is not opened.
          const there = latest.current
            .workspacesOf(machineId)
            .some((w) => w.tabs.some((t) => t.id === session.tabId));
          if (there) latest.current.selectSessionOn(session);
        },
      });
      return started;
    },
    [startApiOn, pendingMessages],
  );

  const createPane = useCallback(
    async (ref: SessionRef, choice: StartChoice): Promise<string | null> => {
      const i = latest.current;
      const extraFlags =
        choice.kind === 'agent' ? vendorDefaultsFor(preferences(), choice.vendor).extraFlags : [];
      const reply = await i.requestFor(ref.machineId)(
        'pane.create',
        paneCreateParams(
          ref.tabId,
          { ...choice, background: false },
          {
            extraFlags,
            size: terminalSizeParams(),
          },
        ),
      );
      const paneId = replyId(reply, 'pane');
      if (paneId !== null) raisePlaceRequest(ref, paneId, choice.placement ?? 'focused');
      return paneId;
    },
    [raisePlaceRequest],
  );

  const runInTerminal = useCallback(
    async (
      machineId: string,
      argv: readonly string[],
      options: RunInTerminalOptions = {},
    ): Promise<string> => {
      const i = latest.current;
      const api = startApiOn(machineId);
      const mayLayOut = hasScope(i.daemonFor(machineId), 'workspace');
      const inView =
        machineId === i.viewMachineId &&
        i.viewWorkspace !== null &&
        i.viewWorkspace.system !== true &&
        mayLayOut
          ? i.viewWorkspace.id
          : null;
      const name = options.name ?? argv[0] ?? 'session';
      const chosen = options.background === true ? null : (options.workspaceId ?? inView);
      let workspaceId: string;
      let tabId: string | null;
      if (chosen !== null) {
        workspaceId = chosen;
        tabId = await createTabOnOneMachine(api, { workspace_id: chosen, name });
      } else {
        const system = await systemTab(api, machineId, name);
        workspaceId = system.workspaceId;
        tabId = system.tabId;
      }
      if (tabId === null) throw new Error(NO_TAB);
      const params: Params = { tab_id: tabId, kind: 'terminal' };
      // An omitted command opens the machine's default shell; an empty list would be another ask.
      if (argv.length > 0) params.command = [...argv];
      const size = terminalSizeParams();
      if (size) Object.assign(params, size);
      let paneId: string | null;
      try {
        paneId = replyId(await api.request('pane.create', params), 'pane');
      } catch (error) {
        if (rollsBack(error)) api.fireQuiet('tab.delete', { tab_id: tabId });
        throw error;
      }
      if (paneId === null) throw new Error('pane.create returned no pane');
      if (options.typeAfterOpen !== undefined)
        setPendingInput({ machineId, paneId }, options.typeAfterOpen);
      if (options.background === true) return paneId;
      const now = latest.current;
      const ref: SessionRef = { machineId, workspaceId, tabId };
      const systemHere =
        chosen === null ||
        now.workspacesOf(machineId).some((w) => w.id === workspaceId && w.system === true);
      if (systemHere) {
        now.onSystemTask?.(ref);
        now.selectSessionOn(ref, { remember: false });
      } else now.selectSessionOn(ref);
      return paneId;

      async function systemTab(
        startApi: SessionStartApi,
        id: string,
        tabName: string,
      ): Promise<{ workspaceId: string; tabId: string | null }> {
        const held = latest.current.workspacesOf(id).find((w) => w.system === true);
        if (held !== undefined) {
          try {
            return {
              workspaceId: held.id,
              tabId: await createTabOnOneMachine(startApi, {
                workspace_id: held.id,
                name: tabName,
              }),
            };
          } catch (error) {
            // The daemon drops its system workspace with its last tab: ask for it again once.
            if (!(error instanceof ControlError && error.code === 'not_found')) throw error;
          }
        }
        const made = await askSystemWorkspace(
          startApi,
          latest.current.machineNameOf(id),
          latest.current.daemonFor(id),
        );
        return {
          workspaceId: made,
          tabId: await createTabOnOneMachine(startApi, { workspace_id: made, name: tabName }),
        };
      }
    },
    [startApiOn],
  );

  return useMemo(
    () => ({
      startApiOn,
      createSession,
      createPane,
      raisePlaceRequest,
      onPanePlaced,
      runInTerminal,
      pendingMessages,
      placeRequests,
    }),
    [
      startApiOn,
      createSession,
      createPane,
      raisePlaceRequest,
      onPanePlaced,
      runInTerminal,
      pendingMessages,
      placeRequests,
    ],
  );
}
