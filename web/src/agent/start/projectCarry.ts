// Which workspace of another machine is the same project as the sheet's: the member carrying the
// shared project id, the machine's own default workspace for a default one, else a checkout of
// the same origin (the one visited there first). Paths are never translated between machines.

import type { Workspace } from '../../core/types/machineState';

export interface CarriedProject {
  name: string;
  /** The normalised origin, compared without case; empty when none. */
  origin: string;
  /** The shared project id, when the workspace carries a valid one. */
  projectId?: string;
}

const PROJECT_ID = /^p_[0-9a-f]{32}$/;

export function sameOrigin(a: string, b: string): boolean {
  return a !== '' && b !== '' && a.toLowerCase() === b.toLowerCase();
}

function originOf(w: Workspace): string {
  return w.origin?.trim() ?? '';
}

function projectIdOf(w: Workspace): string | undefined {
  const id = w.project?.id;
  return typeof id === 'string' && PROJECT_ID.test(id) ? id : undefined;
}

/** A machine's own default workspace: no origin, no project, its folder the machine's home. */
export function isHomeWorkspace(w: Workspace, home: string | undefined): boolean {
  return (
    home !== undefined &&
    home !== '' &&
    originOf(w) === '' &&
    projectIdOf(w) === undefined &&
    w.cwd.replace(/[\\/]+$/, '') === home.replace(/[\\/]+$/, '')
  );
}

export function projectAt(workspace: Workspace): CarriedProject {
  const projectId = projectIdOf(workspace);
  return {
    name: workspace.name,
    origin: originOf(workspace),
    ...(projectId !== undefined ? { projectId } : {}),
  };
}

/**
 * The workspace on a machine that is the sheet's project: the member of the shared project;
 * for the sheet's own default workspace the machine's default; else the checkout visited there
 * while it keeps the origin, else the first of that origin.
 */
export function resolveStartTarget(
  project: CarriedProject,
  from: { workspace: Workspace; home: string | undefined },
  there: { workspaces: readonly Workspace[]; home: string | undefined; visited?: string },
): Workspace | null {
  const open = there.workspaces.filter((w) => w.system !== true);
  if (project.projectId !== undefined) {
    const member = open.find((w) => projectIdOf(w) === project.projectId);
    if (member !== undefined) return member;
  }
  if (isHomeWorkspace(from.workspace, from.home))
    return open.find((w) => isHomeWorkspace(w, there.home)) ?? null;
  if (project.origin === '') return null;
  const visited = open.find((w) => w.id === there.visited);
  if (visited !== undefined && sameOrigin(originOf(visited), project.origin)) return visited;
  return open.find((w) => sameOrigin(originOf(w), project.origin)) ?? null;
}
