// The New session sheet's workspace list across every admitted machine, one entry per project:
// workspaces of one repository (by shared project id, else by origin, else by a name) on several
// machines are one entry naming its machines; a second checkout on one machine stays its own.

import { refKey } from '../../core/stateTree';
import type { Workspace, WorkspaceGit } from '../../core/types/machineState';
import type { MachineIds } from '../../machines/identities';
import { recordedFixedMachine } from '../../workspaces/fixedMachine';
import { projectIdOf } from '../../workspaces/projects';

/** A machine the New session sheet may start on. */
export interface StartMachine {
  id: string;
  name: string;
  connected: boolean;
  /** Why a session cannot start there, when it cannot. */
  unavailable?: string;
}

/** One machine's workspace of a shared project. */
export interface StartMember {
  machineId: string;
  machineName: string;
  /** The member workspace's daemon id. */
  workspaceId: string;
  cwd: string;
  /** The daemon said the folder is gone. */
  folderMissing: boolean;
  /** That member's own copy of "Needs a GPU". */
  needsGpu: boolean;
}

export interface StartWorkspace {
  /** The list key: the representative workspace's machine and id. */
  id: string;
  machineId: string;
  workspaceId: string;
  name: string;
  cwd: string;
  git?: WorkspaceGit;
  needs_gpu?: boolean;
  /** The workspace's project icon choice, as on the workspace. */
  iconPath?: string;
  /** The shared project's id, when the workspace carries one. */
  project?: { id: string };
  /** Every machine holding the project. */
  machineIds: string[];
  /** The machines' names, only when more than one machine has workspaces. */
  machineNames?: string[];
  /** For a shared workspace: its members, in the order of the machines. */
  members?: StartMember[];
  /** For a shared workspace whose record pins a machine: this client's id of that member. */
  fixedMachine?: string;
}

export interface StartSlice {
  machineId: string;
  machineName: string;
  workspaces: readonly Workspace[];
  /** The machine is connected now. */
  connected?: boolean;
  /** The machine's daemon keeps a shared workspace's fixed machine. */
  knowsFixedMachine?: boolean;
}

/** As the sidebar groups: by project id, else origin, else a name its machine uses once. */
function groupKey(w: Workspace, nameCount: ReadonlyMap<string, number>): string | null {
  const project = projectIdOf(w);
  if (project !== null) return `project\n${project}`;
  const origin = w.origin?.trim().toLowerCase() ?? '';
  if (origin !== '') return `origin\n${origin}`;
  return nameCount.get(w.name) === 1 ? `name\n${w.name}` : null;
}

/**
 * The entries in list order (the order of the slices, the facade's first), each represented by
 * the sheet's own workspace when it holds it, else its member on the sheet's machine, else its
 * first; `selected` is the entry holding the sheet's workspace.
 */
export function startProjects(
  slices: readonly StartSlice[],
  sheet: { machineId: string; workspaceId: string },
  sheetMachineId: string = sheet.machineId,
  trustedIds: MachineIds = {},
): { entries: StartWorkspace[]; selected: string | null } {
  const named = slices.filter((s) => s.workspaces.some((w) => w.system !== true)).length > 1;
  const groups: { members: { slice: StartSlice; workspace: Workspace }[] }[] = [];
  const byKey = new Map<string, (typeof groups)[number]>();
  for (const slice of slices) {
    const nameCount = new Map<string, number>();
    for (const w of slice.workspaces) nameCount.set(w.name, (nameCount.get(w.name) ?? 0) + 1);
    for (const workspace of slice.workspaces) {
      if (workspace.system === true) continue;
      const key = groupKey(workspace, nameCount);
      const held = key === null ? undefined : byKey.get(key);
      // One member per machine: a second checkout there is an entry of its own.
      if (held !== undefined && !held.members.some((m) => m.slice.machineId === slice.machineId)) {
        held.members.push({ slice, workspace });
        continue;
      }
      const group = { members: [{ slice, workspace }] };
      groups.push(group);
      if (key !== null && held === undefined) byKey.set(key, group);
    }
  }
  let selected: string | null = null;
  const entries = groups.map(({ members }) => {
    const own = members.find(
      (m) => m.slice.machineId === sheet.machineId && m.workspace.id === sheet.workspaceId,
    );
    const rep = own ?? members.find((m) => m.slice.machineId === sheetMachineId) ?? members[0]!;
    const entry: StartWorkspace = {
      id: refKey(rep.slice.machineId, rep.workspace.id),
      machineId: rep.slice.machineId,
      workspaceId: rep.workspace.id,
      name: rep.workspace.name,
      cwd: rep.workspace.cwd,
      ...(rep.workspace.git !== undefined ? { git: rep.workspace.git } : {}),
      machineIds: members.map((m) => m.slice.machineId),
    };
    if (rep.workspace.needs_gpu === true) entry.needs_gpu = true;
    if (rep.workspace.icon_path !== undefined) entry.iconPath = rep.workspace.icon_path;
    if (named) entry.machineNames = members.map((m) => m.slice.machineName);
    const projectId = projectIdOf(rep.workspace);
    if (projectId !== null) {
      entry.project = { id: projectId };
      entry.members = members.map(({ slice, workspace }) => ({
        machineId: slice.machineId,
        machineName: slice.machineName,
        workspaceId: workspace.id,
        cwd: workspace.cwd,
        folderMissing: workspace.folder_missing === true,
        needsGpu: workspace.needs_gpu === true,
      }));
      const fixed = recordedFixedMachine(
        members.map(({ slice, workspace }) => ({
          fixed: workspace.fixed_machine,
          live: slice.connected !== false,
          knows: slice.knowsFixedMachine !== false,
        })),
      );
      // The record names the daemon's machine id; the sheet speaks of this client's.
      const client =
        fixed === undefined
          ? undefined
          : members.find((m) => trustedIds[m.slice.machineId] === fixed)?.slice.machineId;
      if (client !== undefined) entry.fixedMachine = client;
    }
    if (own !== undefined) selected = entry.id;
    return entry;
  });
  return { entries, selected };
}

const collator = new Intl.Collator('sv', { numeric: true, sensitivity: 'base' });

/** By name the Swedish way (Å, Ä and Ö after Z; "Project 2" before "Project 10"), then by id. */
export function sortWorkspaces<T extends { id: string; name: string }>(entries: readonly T[]): T[] {
  return [...entries].sort(
    (a, b) => collator.compare(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
}
