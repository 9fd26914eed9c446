// The Add a machine dialog bound to the shell's machines: the setup of a workspace over every
// listed machine (connected, trusted, with its own requester, workspaces and clone frames), the
// recovery of a member whose folder is gone, and the one dialog open at a time.

import { useCallback, useMemo, useState } from 'react';
import type { DaemonInfo } from '../core/hello';
import type { Workspace } from '../core/types/machineState';
import type { WorkspaceCloneEvent } from '../core/workspaceClone';
import type { MachineAccess } from '../machines/access';
import type { LiveSource } from '../machines/identities';
import {
  addMachineSetup,
  canAddMachine,
  type AddMachineSetup,
  type SetupInput,
  type Requester,
  type SetupMachine,
} from '../workspaces/addMachine';
import { projectIdOf } from '../workspaces/projects';
import type { SharedMember, SharedWorkspace } from '../workspaces/sharedMachines';
import type { AddMachineDialogProps } from '../ui/machines/AddMachineDialog';

export type AddMachineOpening = Omit<AddMachineDialogProps, 'onClose'>;

export interface AddMachineWiringInput {
  machines: readonly { id: string; name: string }[];
  trees: Readonly<Record<string, Workspace[] | undefined>>;
  connected: (machineId: string) => boolean;
  requestOf: (machineId: string) => Requester;
  /** The hello whose scopes this device holds there, while its identity holds. */
  helloOf: (machineId: string) => DaemonInfo | null;
  pool: LiveSource;
  /** The pool's connections now: a machine connecting or its hello changing asks again. */
  connections: unknown;
  ids: unknown;
  access: MachineAccess | null;
}

export interface AddMachineWiring {
  opening: AddMachineOpening | null;
  close: () => void;
  /** Opens the dialog for the workspace, or null while no machine can be added to it. */
  addMachineOf: (
    ref: { machineId: string; workspaceId: string },
    onAdded?: (machineId: string, workspaceId: string) => void,
  ) => (() => void) | null;
  /** Opens the recovery of a member of the shared workspace whose folder is gone. */
  recover: (
    shared: SharedWorkspace,
    member: SharedMember,
    choice: 'clone' | 'folder',
    sourceId: string,
  ) => void;
}

/** `make`'s value, made at the first call and kept. */
function once<T>(make: () => T): () => T {
  let made: { value: T } | null = null;
  return () => (made ??= { value: make() }).value;
}

/** Tells once the machine's connection is not connected any more. */
function lostOn(pool: AddMachineWiringInput['pool'], machineId: string) {
  return (listener: () => void) => {
    let told = false;
    const off = pool.subscribe(() => {
      if (told || pool.getSnapshot()[machineId]?.conn === 'connected') return;
      told = true;
      listener();
    });
    return off;
  };
}

export function useAddMachineWiring(input: AddMachineWiringInput): AddMachineWiring {
  const { machines, trees, connected, requestOf, helloOf, pool, access, connections, ids } = input;
  const [opening, setOpening] = useState<AddMachineOpening | null>(null);
  const close = useCallback(() => setOpening(null), []);

  const setupMachines = useMemo(() => {
    void connections;
    void ids;
    const subscribe = access?.subscribeCloneOn;
    // Made once for all the sections that ask (each workspace head asks whether it can offer
    // Add a machine), and again only when what it reads changes.
    return once((): SetupMachine[] =>
      machines.map((m) => {
        const up = connected(m.id);
        const root = pool.getSnapshot()[m.id]?.state.machine?.projects_root;
        return {
          id: m.id,
          name: m.name,
          connected: up,
          hello: up ? helloOf(m.id) : null,
          request: up ? requestOf(m.id) : null,
          workspaces: (trees[m.id] ?? []).filter((w) => w.system !== true),
          ...(typeof root === 'string' && root !== '' ? { projectsRoot: root } : {}),
          ...(subscribe !== undefined
            ? {
                subscribeClone: (listener: (event: WorkspaceCloneEvent) => void) =>
                  subscribe(m.id, listener),
              }
            : {}),
          onLost: lostOn(pool, m.id),
        };
      }),
    );
  }, [machines, trees, connected, requestOf, helloOf, pool, access, connections, ids]);

  // The machines holding a member of each project, read once from the trees.
  const projectMachines = useMemo(
    () =>
      once(() => {
        const made = new Map<string, Set<string>>();
        for (const [id, list] of Object.entries(trees))
          for (const w of list ?? []) {
            const project = projectIdOf(w);
            if (project === null) continue;
            let ids = made.get(project);
            if (ids === undefined) made.set(project, (ids = new Set()));
            ids.add(id);
          }
        return made;
      }),
    [trees],
  );

  const setupInputFor = useCallback(
    (machineId: string, workspaceId: string): SetupInput | null => {
      const workspace = trees[machineId]?.find((w) => w.id === workspaceId);
      if (workspace === undefined || workspace.system === true) return null;
      const projectId = projectIdOf(workspace);
      return {
        sourceId: machineId,
        workspace,
        machines: setupMachines(),
        memberIds: (projectId === null ? undefined : projectMachines().get(projectId)) ?? new Set(),
      };
    },
    [trees, setupMachines, projectMachines],
  );

  // Every workspace head asks on each drawing; the setup itself is made when the person opens it.
  const addMachineOf = useCallback<AddMachineWiring['addMachineOf']>(
    (ref, onAdded) => {
      const setupInput = setupInputFor(ref.machineId, ref.workspaceId);
      if (setupInput === null || !canAddMachine(setupInput)) return null;
      return () => {
        const setup = addMachineSetup(setupInput);
        if (setup !== null) setOpening({ setup, ...(onAdded !== undefined ? { onAdded } : {}) });
      };
    },
    [setupInputFor],
  );

  const recover = useCallback<AddMachineWiring['recover']>(
    (shared, member, choice, sourceId) => {
      const all = setupMachines();
      const own = all.find((m) => m.id === member.machineId);
      if (own === undefined || member.request === null) return;
      // The record is read on another connected member when the sheet's own is the gone one.
      const from =
        sourceId !== member.machineId
          ? shared.members.find((m) => m.machineId === sourceId)
          : shared.members.find((m) => m.machineId !== member.machineId && m.request !== null);
      if (from === undefined || from.request === null) return;
      const setup: AddMachineSetup = {
        source: {
          projectId: shared.projectId,
          machineName: from.machineName,
          workspace: from.workspace,
          request: from.request,
          canWritePermissions: from.canDetach,
        },
        targets: [
          {
            id: member.machineId,
            name: member.machineName,
            request: member.request,
            workspaces: own.workspaces,
            canWritePermissions: member.canDetach,
            ...(own.projectsRoot !== undefined ? { projectsRoot: own.projectsRoot } : {}),
            ...(own.subscribeClone !== undefined ? { subscribeClone: own.subscribeClone } : {}),
            ...(own.onLost !== undefined ? { onLost: own.onLost } : {}),
          },
        ],
      };
      setOpening({
        setup,
        initialId: member.machineId,
        initialChoice: choice,
        replace: member.workspace.id,
      });
    },
    [setupMachines],
  );

  return useMemo(
    () => ({ opening, close, addMachineOf, recover }),
    [opening, close, addMachineOf, recover],
  );
}
