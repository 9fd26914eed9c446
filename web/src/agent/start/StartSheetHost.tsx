// Where the New session sheet opens: a start target (a workspace on a machine) held by the page,
// the sheet drawn over it from that machine's tree, and the choice handed to the start flow.
// A start that fails opens the sheet again on its target with what was typed, so neither the
// name nor the first message is lost. Picking another machine moves the sheet to that machine's
// checkout of the project, or marks the project missing there while the sheet keeps its own.
// Opened on an empty slot of a split, the sheet starts a pane in that tab instead, on its own
// machine and workspace. A folder of the machine that lacks the project can be added as its
// workspace from the sheet, or a new project made on the sheet's machine; the sheet then lands
// there once that machine's tree holds it.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { RequestType } from '../../core/protocol';
import type { MachineState, SessionRef, Workspace } from '../../core/types/machineState';
import { paneStatuses } from '../resumeCatalog';
import { StartSheet } from './StartSheet';
import { readProviderProfiles } from './startHelpers';
import { projectAt, resolveStartTarget } from './projectCarry';
import type { SharedChoice, StartMachineChoice } from './startMachine';
import { startProjects, type StartWorkspace } from './startProjects';
import { memberMachines, memberUnavailable, recordNeedsGpu } from './sharedMembers';
import type { MachineIds } from '../../machines/identities';
import { useMachineAccessContext } from '../../machines/access';
import type { MemberStates } from '../../workspaces/carrier';
import { reconcileNow, useProjectMemberStates } from '../../workspaces/projectCarrier';
import { workspacePrefKey } from '../../workspaces/workspacePrefs';
import { useWorkspaceInspect } from '../../ui/sessionView/workspaceInspect';
import { NOT_REPORTED, StartProjectDialogs, type ProjectDialog } from './StartProjectDialogs';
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
  /** The saved endpoint profile the sheet opens on. */
  profileId?: string;
  /** The sheet fills an empty slot of this tab; a cancel ends that opening. */
  place?: { tabId: string; onCancel: () => void };
  resume?: string;
  resumeBranch?: string;
  /** The worktree branch a new session opens in (a worktree section's New session). */
  worktreeBranch?: string;
  /** Opened without naming anything (the rail, the palette): the pick may move its machine. */
  plain?: boolean;
}

interface HeldSheet {
  target: StartTarget | null;
  opening: number;
  /** The machine the sheet was opened on. */
  openedOn: string | null;
  /** A picked machine that does not have the project; the sheet keeps its own workspace. */
  missingOn: string | null;
  /** The workspace the sheet was on, per machine, while this opening lasts. */
  visited: Readonly<Record<string, string>>;
  /** The dialog over the sheet that brings the project to the machine that lacks it. */
  dialog: ProjectDialog | null;
  /** A workspace just made for the sheet, moved to once its machine's tree holds it. */
  landing: { machineId: string; workspaceId: string } | null;
}

export { NOT_REPORTED, type ProjectDialog };

/** The one sheet of the page: what it is open on, and a count that makes each opening fresh. */
export interface StartSheetState extends Readonly<HeldSheet> {
  open(target: StartTarget): void;
  close(): void;
  /** The same opening on another workspace: what was typed stays. */
  move(target: StartTarget): void;
  markMissing(machineId: string | null): void;
  openDialog(dialog: ProjectDialog): void;
  closeDialog(): void;
  landOn(ref: { machineId: string; workspaceId: string }): void;
}

const SHEET_CLOSED: HeldSheet = {
  target: null,
  opening: 0,
  openedOn: null,
  missingOn: null,
  visited: {},
  dialog: null,
  landing: null,
};

export function useStartSheetState(): StartSheetState {
  const [held, setHeld] = useState<HeldSheet>(SHEET_CLOSED);
  const open = useCallback(
    (target: StartTarget) =>
      setHeld((h) => ({
        ...SHEET_CLOSED,
        target,
        opening: h.opening + 1,
        openedOn: target.machineId,
      })),
    [],
  );
  const close = useCallback(
    () => setHeld((h) => ({ ...SHEET_CLOSED, opening: h.opening, openedOn: h.openedOn })),
    [],
  );
  const move = useCallback(
    (target: StartTarget) =>
      setHeld((h) =>
        h.target === null
          ? h
          : {
              ...h,
              target,
              missingOn: null,
              dialog: null,
              landing: null,
              visited: {
                ...h.visited,
                [h.target.machineId]: h.target.workspaceId,
                [target.machineId]: target.workspaceId,
              },
            },
      ),
    [],
  );
  const markMissing = useCallback(
    (machineId: string | null) =>
      setHeld((h) =>
        h.target === null ? h : { ...h, missingOn: machineId, dialog: null, landing: null },
      ),
    [],
  );
  // A folder is opened only on the machine that lacks the project; a new project on any.
  const openDialog = useCallback(
    (dialog: ProjectDialog) =>
      setHeld((h) =>
        h.target === null || (dialog.kind === 'create' && h.missingOn !== dialog.machineId)
          ? h
          : { ...h, dialog },
      ),
    [],
  );
  const closeDialog = useCallback(() => setHeld((h) => ({ ...h, dialog: null })), []);
  const landOn = useCallback(
    (ref: { machineId: string; workspaceId: string }) =>
      setHeld((h) => (h.target === null ? h : { ...h, dialog: null, landing: ref })),
    [],
  );
  return useMemo(
    () => ({ ...held, open, close, move, markMissing, openDialog, closeDialog, landOn }),
    [held, open, close, move, markMissing, openDialog, closeDialog, landOn],
  );
}

export interface StartSheetSources {
  /** Every machine of the app, in its order; those whose tree may be read are offered. */
  machines?: readonly { id: string; name: string }[];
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
  /** Starts a pane in an existing tab; the new pane's id, or null. */
  createPane?(ref: SessionRef, choice: StartChoice): Promise<string | null>;
  /** This client's machine ids to the daemon machine ids each one's identity holds. */
  trustedIds?: MachineIds;
  /** The machine's daemon makes a new project's folder and repository with its create. */
  initsWorkspaces?(machineId: string): boolean;
  /** The machine's daemon keeps a shared workspace's fixed machine. */
  knowsFixedMachine?(machineId: string): boolean;
  /** Runs an installer in a new terminal of the machine's tasks; absent where none can run. */
  runInstaller?(machineId: string, vendor: string, argv: readonly string[]): Promise<unknown>;
}

/** The sheet's "Add a machine…": once added, the sheet lands on the new member. */
function addMachineChoice(
  addMachineOf: AddMachineOf | undefined,
  shared: SharedChoice | undefined,
  target: StartTarget,
  landOn: StartSheetState['landOn'],
): { onAddMachine?: () => void } {
  if (shared === undefined || addMachineOf === undefined) return {};
  const open = addMachineOf(
    { machineId: target.machineId, workspaceId: target.workspaceId },
    (machineId, workspaceId) => landOn({ machineId, workspaceId }),
  );
  return open === null ? {} : { onAddMachine: open };
}

function workspaceOf(state: MachineState | null, id: string): Workspace | null {
  return state?.workspaces.find((w) => w.id === id) ?? null;
}

/** Opens Add a machine for a workspace, or null while no machine can be added to it. */
export type AddMachineOf = (
  ref: { machineId: string; workspaceId: string },
  onAdded: (machineId: string, workspaceId: string) => void,
) => (() => void) | null;

export function StartSheetHost({
  sources,
  sheet,
  addMachineOf,
}: {
  sources: StartSheetSources;
  sheet: StartSheetState;
  addMachineOf?: AddMachineOf;
}) {
  const { target, opening, open, close } = sheet;
  const state = target === null ? null : sources.stateOf(target.machineId);
  const workspace = target === null ? null : workspaceOf(state, target.workspaceId);
  const projects =
    target === null || workspace === null
      ? null
      : startProjects(
          (sources.machines ?? []).flatMap((m) => {
            const tree = sources.stateOf(m.id);
            return tree === null
              ? []
              : [
                  {
                    machineId: m.id,
                    machineName: m.name,
                    workspaces: tree.workspaces,
                    connected: sources.connected(m.id),
                    knowsFixedMachine: sources.knowsFixedMachine?.(m.id) ?? true,
                  },
                ];
          }),
          { machineId: target.machineId, workspaceId: target.workspaceId },
          sheet.missingOn ?? target.machineId,
          sources.trustedIds,
        );
  const entry = projects?.entries.find((e) => e.id === projects.selected) ?? null;
  const states = useProjectMemberStates(
    entry?.members !== undefined ? entry.project?.id : undefined,
  );
  const pick = usePickMachine(sources, sheet, workspace, entry, states, addMachineOf);
  const asks =
    target !== null && sheet.missingOn === null && sources.connected(target.machineId)
      ? sources.quietRequestFor(target.machineId)
      : null;
  const inspect = useWorkspaceInspect(asks, workspace?.cwd);
  const { closeDialog, landOn, openDialog } = sheet;
  const access = useMachineAccessContext();
  if (target === null || workspace === null || projects === null) return null;
  const { place } = target;
  const createPane = sources.createPane;
  const placing = place !== undefined && createPane !== undefined ? place : null;
  if (placing !== null && !workspace.tabs.some((t) => t.id === placing.tabId)) return null;
  const sheetMachineId = sheet.missingOn ?? target.machineId;
  const sheetState = sheetMachineId === target.machineId ? state : sources.stateOf(sheetMachineId);
  const sheetName = sources.machineNameOf(sheetMachineId) ?? undefined;
  const openedName =
    sheet.openedOn !== null ? (sources.machineNameOf(sheet.openedOn) ?? undefined) : undefined;
  const messageNote =
    target.plain !== true &&
    target.message !== undefined &&
    target.message !== '' &&
    sheet.openedOn !== null &&
    sheet.openedOn !== sheetMachineId
      ? `Written on ${openedName ?? 'another machine'}; check it before starting on ${sheetName ?? 'this machine'}.`
      : undefined;
  const prefKeys = (sources.machines ?? []).flatMap((m) =>
    (sources.stateOf(m.id)?.workspaces ?? []).map(workspacePrefKey),
  );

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
        ...(choice.profileId !== undefined ? { profileId: choice.profileId } : {}),
        ...(placing !== null ? { place: placing } : {}),
      });
    if (placing !== null && createPane !== undefined) {
      createPane({ ...ref, tabId: placing.tabId }, choice).then((paneId) => {
        if (paneId === null) reopen();
      }, reopen);
      return;
    }
    sources.createSession(ref, choice).then(
      (started) => {
        if (started === null) reopen();
      },
      // The refusal already stands on the error line; the sheet keeps what was typed.
      reopen,
    );
  };

  const dialogOn = sheet.dialog?.machineId ?? sheetMachineId;
  const dialogTree = dialogOn === sheetMachineId ? sheetState : sources.stateOf(dialogOn);
  const dialogName = sources.machineNameOf(dialogOn) ?? undefined;
  const projectsRoot = dialogTree?.machine?.projects_root;
  const projectDialogs = (
    <StartProjectDialogs
      dialog={sheet.dialog}
      machineId={dialogOn}
      {...(dialogName !== undefined ? { machineName: dialogName } : {})}
      {...(projectsRoot !== undefined ? { projectsRoot } : {})}
      request={sources.connected(dialogOn) ? sources.quietRequestFor(dialogOn) : null}
      existing={(dialogTree?.workspaces ?? []).filter((w) => w.system !== true)}
      {...(access?.subscribeCloneOn !== undefined
        ? { subscribeClone: access.subscribeCloneOn.bind(null, dialogOn) }
        : {})}
      onClose={closeDialog}
      onLanded={landOn}
    />
  );
  // A new project is offered on a daemon whose create makes the folder; an older one would add
  // a workspace on a folder that does not exist.
  const newProject =
    placing === null &&
    sources.connected(sheetMachineId) &&
    sources.initsWorkspaces?.(sheetMachineId) === true
      ? () => openDialog({ kind: 'new', machineId: sheetMachineId })
      : undefined;

  return (
    <>
      <StartSheet
        key={opening}
        workspaceName={workspace.name}
        cwd={workspace.cwd}
        workspaceId={workspace.id}
        git={workspace.git ?? null}
        machineName={sheetName}
        catalogs={sheetState?.catalog ?? null}
        providerProfiles={readProviderProfiles(sheetState?.settings)}
        initialKind={target.kind}
        initialName={target.name}
        initialMessage={target.message}
        offline={!sources.connected(sheetMachineId)}
        resumable={resumableSessions(workspace)}
        request={asks}
        {...(asks !== null ? { inspect } : {})}
        {...(messageNote !== undefined && placing === null ? { messageNote } : {})}
        {...(pick !== null && placing === null ? { machineChoice: pick } : {})}
        workspaces={projects.entries}
        workspacePrefKey={workspacePrefKey(workspace)}
        workspacePrefKeys={prefKeys}
        projectKey={projects.selected}
        canPlace={placing !== null}
        onWorkspaceChange={
          placing !== null
            ? undefined
            : (entryId) => {
                const entry = projects.entries.find((e) => e.id === entryId);
                if (entry === undefined) return;
                // A preselected conversation belongs to the workspace it was named in.
                const rest = { ...target };
                delete rest.resume;
                delete rest.resumeBranch;
                sheet.move({ ...rest, machineId: entry.machineId, workspaceId: entry.workspaceId });
              }
        }
        panes={paneStatuses(state?.workspaces ?? [])}
        initialVendor={target.vendor}
        initialProfileId={target.profileId}
        initialResume={target.resume}
        {...(target.worktreeBranch !== undefined
          ? { initialWorktreeBranch: target.worktreeBranch }
          : {})}
        initialResumeBranch={target.resumeBranch}
        onCancel={
          placing === null
            ? close
            : () => {
                close();
                placing.onCancel();
              }
        }
        onStart={onStart}
        {...(sources.runInstaller
          ? {
              onInstallCommand: (vendor: string, argv: readonly string[]) =>
                sources.runInstaller!(target.machineId, vendor, argv),
            }
          : {})}
        machineKey={sheetMachineId}
        {...(newProject !== undefined ? { onNewProject: newProject } : {})}
      />
      {projectDialogs}
    </>
  );
}

/**
 * The sheet's machine choice: the admitted machines, which of them hold the project, and the
 * pick that moves the sheet to the project's checkout there or marks it missing. The moving pick
 * of "Tarvo picks" is offered only on a sheet opened without naming anything.
 */
function usePickMachine(
  sources: StartSheetSources,
  sheet: StartSheetState,
  workspace: Workspace | null,
  entry: StartWorkspace | null,
  states: MemberStates,
  addMachineOf: AddMachineOf | undefined,
): StartMachineChoice | null {
  const { target, missingOn, visited, move, markMissing } = sheet;
  const clones = useMachineAccessContext()?.subscribeCloneOn !== undefined;
  const homeOf = (id: string) => sources.stateOf(id)?.machine?.home;
  const listed = (sources.machines ?? []).filter((m) => sources.stateOf(m.id) !== null);
  const resolve = (id: string) => {
    if (target === null || workspace === null) return null;
    if (id === target.machineId) return workspace;
    return resolveStartTarget(
      projectAt(workspace),
      { workspace, home: homeOf(target.machineId) },
      {
        workspaces: sources.stateOf(id)?.workspaces ?? [],
        home: homeOf(id),
        ...(visited[id] !== undefined ? { visited: visited[id] } : {}),
      },
    );
  };
  const moveTo = (machineId: string, workspaceId: string) => {
    if (target === null) return;
    // A preselected conversation belongs to the machine it was named on.
    const rest = { ...target };
    delete rest.resume;
    delete rest.resumeBranch;
    move({ ...rest, machineId, workspaceId });
  };
  const pickMachine = (id: string) => {
    if (target === null) return;
    if (id === target.machineId) {
      markMissing(null);
      return;
    }
    const found = resolve(id);
    if (found === null) {
      markMissing(id);
      return;
    }
    moveTo(id, found.id);
  };
  // The project reached the machine that lacked it, by a workspace made here or by any other
  // road: the sheet goes there at once.
  const { landing } = sheet;
  const landed =
    landing !== null && workspaceOf(sources.stateOf(landing.machineId), landing.workspaceId)
      ? `${landing.machineId}\u0000${landing.workspaceId}`
      : null;
  const arrived = missingOn !== null && resolve(missingOn) !== null ? missingOn : null;
  const latest = useRef({ pickMachine, moveTo, landing });
  useEffect(() => {
    latest.current = { pickMachine, moveTo, landing };
  });
  useEffect(() => {
    const { landing: ref, moveTo: go } = latest.current;
    if (landed !== null && ref !== null) go(ref.machineId, ref.workspaceId);
  }, [landed]);
  useEffect(() => {
    if (arrived !== null && landed === null) latest.current.pickMachine(arrived);
  }, [arrived, landed]);
  if (target === null || workspace === null || listed.length === 0) return null;
  const project = projectAt(workspace);
  const all = listed.map((m) => ({ id: m.id, name: m.name, connected: sources.connected(m.id) }));
  const members = entry?.members;
  // A shared workspace starts on its members only, each with why it cannot when it cannot.
  const shared: SharedChoice | undefined =
    members === undefined || entry?.project === undefined
      ? undefined
      : {
          projectId: entry.project.id,
          states,
          others: all.filter((m) => m.connected && !members.some((x) => x.machineId === m.id)),
          reconcile: reconcileNow,
          reasonNow: (id, fresh) => {
            const member = members.find((m) => m.machineId === id);
            const name = sources.machineNameOf(id) ?? member?.machineName ?? id;
            return member === undefined
              ? undefined
              : memberUnavailable(member, name, sources.connected(id), fresh);
          },
        };
  return {
    machines: members !== undefined ? memberMachines(members, all, states) : all,
    entryKey: project.projectId ?? (project.origin.toLowerCase() || `${sheet.opening}`),
    projectName: project.name,
    withProject:
      members !== undefined
        ? members.map((m) => m.machineId)
        : listed.filter((m) => resolve(m.id) !== null).map((m) => m.id),
    needsGpu:
      members !== undefined ? recordNeedsGpu(members, states) : workspace.needs_gpu === true,
    missingProject: missingOn !== null,
    ...(shared !== undefined ? { shared } : {}),
    ...addMachineChoice(addMachineOf, shared, target, sheet.landOn),
    ...(entry?.fixedMachine !== undefined ? { fixedMachine: entry.fixedMachine } : {}),
    requesterOf: (id) => (sources.connected(id) ? sources.quietRequestFor(id) : null),
    onMachineChange: pickMachine,
    ...(target.plain === true ? { onSuggestedMachine: pickMachine } : {}),
    ...(missingOn !== null && sources.connected(missingOn)
      ? {
          onOpenProjectFolder: () =>
            sheet.openDialog({ kind: 'create', machineId: missingOn, project }),
          // Clone progress arrives only on the machine's live connection.
          ...(project.originUrl !== '' && clones
            ? {
                onCloneProject: () =>
                  sheet.openDialog({ kind: 'clone', machineId: missingOn, project }),
              }
            : {}),
        }
      : {}),
  };
}
