// Signing a machine's agent CLI in: the CLI's own sign-in runs in a terminal in that machine's
// "Machine tasks", shown inside a dialog, and a watch over every connected machine's tree notices
// the terminal ending, asks the machine about the login again and tidies the empty tab away.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../core/types/connection';
import type { MachineState, SessionRef, Workspace } from '../core/types/machineState';
import {
  createSignInWatch,
  signInArgv,
  signInCleanup,
  type SignInApi,
  type SignInShown,
  type SignInWatch,
  type WatchedPane,
} from '../agent/claudeSignIn';
import type { RunInTerminalOptions } from '../agent/start/useSessionCreation';

export interface SignInMachine {
  state: MachineState | null;
  connected: boolean;
}

export interface SignInInputs {
  machines: Readonly<Record<string, SignInMachine>>;
  runInTerminal(
    machineId: string,
    argv: readonly string[],
    options?: RunInTerminalOptions,
  ): Promise<string>;
  requestFor(machineId: string): ControlRequester;
  resolveProvider(machineId: string, vendor: string): Promise<unknown>;
  selectSessionOn(ref: SessionRef): void;
  /** The session on screen, by machine. */
  selectedTab: { machineId: string; tabId: string } | null;
}

export const signInTabName = (vendor: string) => `${vendor} sign in`;

interface PaneAt {
  workspace: Workspace;
  tabId: string;
  status: string;
  panes: number;
}

function panesOf(workspaces: readonly Workspace[]): Map<string, PaneAt> {
  const found = new Map<string, PaneAt>();
  for (const workspace of workspaces)
    for (const tab of workspace.tabs)
      for (const pane of tab.panes)
        found.set(pane.id, {
          workspace,
          tabId: tab.id,
          status: pane.status,
          panes: tab.panes.length,
        });
  return found;
}

/** A sign-in left from before: a tab of that name whose only pane runs exactly the command. */
function leftOver(workspaces: readonly Workspace[], vendor: string, argv: readonly string[]) {
  for (const workspace of workspaces) {
    if (workspace.system !== true) continue;
    for (const tab of workspace.tabs) {
      const only = tab.panes.length === 1 ? tab.panes[0] : undefined;
      if (tab.name !== signInTabName(vendor) || only?.kind !== 'terminal') continue;
      const command = only.command ?? [];
      if (command.length === argv.length && command.every((w, i) => w === argv[i]))
        return { tabId: tab.id, paneId: only.id, running: only.status === 'running' };
    }
  }
  return null;
}

export function useSignIn(inputs: SignInInputs): SignInApi {
  const latest = useRef(inputs);
  useEffect(() => {
    latest.current = inputs;
  });
  const [shown, setShown] = useState<SignInShown | null>(null);
  const shownRef = useRef<SignInShown | null>(null);
  const show = useCallback((next: SignInShown | null) => {
    shownRef.current = next;
    setShown(next);
  }, []);
  // One attempt per machine and vendor while its terminal is being made.
  const opening = useRef(new Map<string, { promise: Promise<void>; cancelled: boolean }>());

  // Made on first use, in an effect or a press.
  const watchRef = useRef<SignInWatch | null>(null);
  const watchOf = useCallback(
    () =>
      (watchRef.current ??= createSignInWatch((machineId, vendor) => {
        latest.current.resolveProvider(machineId, vendor).catch(() => {});
      })),
    [],
  );

  // Every new tree of each connected machine with a sign-in watched is judged.
  useEffect(() => {
    const now = Date.now();
    for (const [machineId, machine] of Object.entries(inputs.machines)) {
      if (!machine.connected || machine.state === null || !watchOf().watchingOn(machineId))
        continue;
      const workspaces = machine.state.workspaces;
      const panes = new Map<string, WatchedPane>();
      for (const [id, at] of panesOf(workspaces))
        panes.set(id, { status: at.status, tabId: at.tabId });
      for (const done of watchOf().observe(machineId, panes, now)) {
        const selected = latest.current.selectedTab;
        const tidy = signInCleanup(
          workspaces,
          done,
          selected?.machineId === machineId ? selected.tabId : null,
        );
        if (tidy === null) continue;
        const request = latest.current.requestFor(machineId);
        if (tidy.backTo !== null)
          latest.current.selectSessionOn({
            machineId,
            workspaceId: tidy.backTo.workspaceId,
            tabId: tidy.backTo.tabId,
          });
        request('tab.delete', { tab_id: tidy.deleteTab }).catch(() => {});
      }
    }
  }, [inputs.machines, watchOf]);

  const signIn = useCallback<SignInApi['signIn']>(
    async ({ machineId, vendor = 'claude', origin }) => {
      const key = `${machineId}\n${vendor}`;
      const pending = opening.current.get(key);
      const current = shownRef.current;
      if (pending !== undefined) {
        if (current?.machineId === machineId && current.vendor === vendor)
          show({ ...current, hidden: false });
        return pending.promise;
      }
      const machine = latest.current.machines[machineId];
      const workspaces = machine?.state?.workspaces ?? [];
      if (
        current !== null &&
        current.machineId === machineId &&
        current.vendor === vendor &&
        current.paneId !== null &&
        panesOf(workspaces).get(current.paneId)?.status === 'running'
      ) {
        show({ ...current, hidden: false });
        return;
      }
      const argv = signInArgv(machine?.state?.catalog, vendor);
      if (argv === null) throw new Error(`the ${vendor} command is not known on this machine`);
      const request = latest.current.requestFor(machineId);
      const before = leftOver(workspaces, vendor, argv);
      if (before?.running) {
        watchOf().add(machineId, before.paneId, {
          vendor,
          tabId: before.tabId,
          now: Date.now(),
          ...(origin ? { origin } : {}),
        });
        show({ vendor, machineId, paneId: before.paneId, hidden: false, namedAt: Date.now() });
        return;
      }
      const attempt = { cancelled: false, promise: Promise.resolve() };
      const mine = (s: SignInShown | null) =>
        s !== null && s.machineId === machineId && s.vendor === vendor && s.paneId === null;
      show({ vendor, machineId, paneId: null, hidden: false, namedAt: null });
      // The attempt is held before it starts: a terminal refused at once ends it before the
      // first await, and its ending must find it there to let it go.
      opening.current.set(key, attempt);
      attempt.promise = (async () => {
        let paneId: string;
        try {
          // An exited one is tidied away quietly before a new one starts.
          if (before !== null)
            await request('tab.delete', { tab_id: before.tabId }).catch(() => {});
          paneId = await latest.current.runInTerminal(machineId, argv, {
            name: signInTabName(vendor),
            background: true,
          });
        } catch (error) {
          if (mine(shownRef.current)) show(null);
          throw error;
        } finally {
          if (opening.current.get(key) === attempt) opening.current.delete(key);
        }
        if (!paneId) {
          if (mine(shownRef.current)) show(null);
          throw new Error('the machine named no terminal');
        }
        if (attempt.cancelled) {
          await request('pane.close', { pane_id: paneId }).catch(() => {});
          return;
        }
        // The state can arrive before the reply: the tab is taken from the tree when it is there.
        const at = panesOf(latest.current.machines[machineId]?.state?.workspaces ?? []).get(paneId);
        watchOf().add(machineId, paneId, {
          vendor,
          now: Date.now(),
          ...(origin ? { origin } : {}),
          ...(at ? { tabId: at.tabId } : {}),
        });
        const now = shownRef.current;
        if (mine(now) && now !== null) show({ ...now, paneId, namedAt: Date.now() });
      })();
      return attempt.promise;
    },
    [show, watchOf],
  );

  const cancel = useCallback(async () => {
    const current = shownRef.current;
    if (current === null) return;
    show(null);
    const key = `${current.machineId}\n${current.vendor}`;
    const pending = opening.current.get(key);
    if (current.paneId === null) {
      if (pending !== undefined) pending.cancelled = true;
      return;
    }
    await latest.current.requestFor(current.machineId)('pane.close', { pane_id: current.paneId });
  }, [show]);

  const watchAgain = useCallback(
    (machineId: string, paneId: string, vendor: string) => {
      watchOf().add(machineId, paneId, { vendor, now: Date.now() });
    },
    [watchOf],
  );

  return {
    signIn,
    shown,
    hide: useCallback(() => {
      const current = shownRef.current;
      if (current !== null) show({ ...current, hidden: true });
    }, [show]),
    drop: useCallback(() => show(null), [show]),
    cancel,
    watchAgain,
  };
}
