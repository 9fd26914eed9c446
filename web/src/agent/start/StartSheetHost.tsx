// Where the New session sheet opens: a start target (a workspace on a machine) held by the page,
// the sheet drawn over it from that machine's tree, and the choice handed to the start flow.
// A start that fails opens the sheet again on its target with what was typed, so neither the
// name nor the first message is lost.

import { useCallback, useMemo, useState } from 'react';
import type { RequestType } from '../../core/protocol';
import type { MachineState, Workspace } from '../../core/types/machineState';
import { paneStatuses } from '../resumeCatalog';
import { StartSheet } from './StartSheet';
import { readProviderProfiles } from './startHelpers';
import {
  resumableSessions,
  type SessionKind,
  type StartChoice,
  type StartedSession,
} from './startRequest';

export interface StartTarget {
  machineId: string;
  workspaceId: string;
  kind?: SessionKind;
  name?: string;
  message?: string;
  vendor?: string;
  resume?: string;
  resumeBranch?: string;
}

/** The one sheet of the page: what it is open on, and a count that makes each opening fresh. */
export interface StartSheetState {
  target: StartTarget | null;
  opening: number;
  open(target: StartTarget): void;
  close(): void;
}

export function useStartSheetState(): StartSheetState {
  const [held, setHeld] = useState<{ target: StartTarget | null; opening: number }>({
    target: null,
    opening: 0,
  });
  const open = useCallback(
    (target: StartTarget) => setHeld((h) => ({ target, opening: h.opening + 1 })),
    [],
  );
  const close = useCallback(() => setHeld((h) => ({ ...h, target: null })), []);
  return useMemo(() => ({ ...held, open, close }), [held, open, close]);
}

export interface StartSheetSources {
  stateOf(machineId: string): MachineState | null;
  machineNameOf(machineId: string): string | null;
  connected(machineId: string): boolean;
  /** The machine's requester that leaves the error line alone; the same function per machine. */
  quietRequestFor(
    machineId: string,
  ): (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;
  createSession(
    ref: { machineId: string; workspaceId: string },
    choice: StartChoice,
  ): Promise<StartedSession | null>;
  /** Runs an installer in a new terminal of the machine's tasks; absent where none can run. */
  runInstaller?(machineId: string, vendor: string, argv: readonly string[]): Promise<unknown>;
}

function workspaceOf(state: MachineState | null, id: string): Workspace | null {
  return state?.workspaces.find((w) => w.id === id) ?? null;
}

export function StartSheetHost({
  sources,
  sheet,
}: {
  sources: StartSheetSources;
  sheet: StartSheetState;
}) {
  const { target, opening, open, close } = sheet;
  const state = target === null ? null : sources.stateOf(target.machineId);
  const workspace = target === null ? null : workspaceOf(state, target.workspaceId);
  if (target === null || workspace === null) return null;

  const onStart = (choice: StartChoice, typed: { name: string; message: string }) => {
    const ref = { machineId: target.machineId, workspaceId: target.workspaceId };
    close();
    const reopen = () =>
      open({
        ...ref,
        kind: choice.kind,
        vendor: choice.vendor === '' ? undefined : choice.vendor,
        name: typed.name,
        message: typed.message,
      });
    sources.createSession(ref, choice).then(
      (started) => {
        if (started === null) reopen();
      },
      // The refusal already stands on the error line; the sheet keeps what was typed.
      reopen,
    );
  };

  return (
    <StartSheet
      key={opening}
      workspaceName={workspace.name}
      cwd={workspace.cwd}
      workspaceId={workspace.id}
      git={workspace.git ?? null}
      machineName={sources.machineNameOf(target.machineId) ?? undefined}
      catalogs={state?.catalog ?? null}
      providerProfiles={readProviderProfiles(state?.settings)}
      initialKind={target.kind}
      initialName={target.name}
      initialMessage={target.message}
      offline={!sources.connected(target.machineId)}
      resumable={resumableSessions(workspace)}
      request={
        sources.connected(target.machineId) ? sources.quietRequestFor(target.machineId) : null
      }
      panes={paneStatuses(state?.workspaces ?? [])}
      initialVendor={target.vendor}
      initialResume={target.resume}
      initialResumeBranch={target.resumeBranch}
      onCancel={close}
      onStart={onStart}
      {...(sources.runInstaller
        ? {
            onInstallCommand: (vendor: string, argv: readonly string[]) =>
              sources.runInstaller!(target.machineId, vendor, argv),
          }
        : {})}
      machineKey={target.machineId}
    />
  );
}
