// Which workspace of another machine is the same project as the sheet's: the member carrying the
// shared project id, the machine's own default workspace for a default one, else a checkout of
// the same origin (the one visited there first). Paths are never translated between machines.

import type { Workspace } from '../../core/types/machineState';

export interface CarriedProject {
  name: string;
  /** The normalised origin, compared without case; empty when none. */
  origin: string;
  /** The clonable URL the daemon reported, only beside an origin; empty when none. */
  originUrl: string;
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
  const origin = originOf(workspace);
  return {
    name: workspace.name,
    origin,
    originUrl: origin !== '' ? (workspace.origin_url?.trim() ?? '') : '',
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

/** The repository's name from its origin: the last non-empty segment, when it makes a folder. */
export function repoName(origin: string): string {
  const last =
    origin
      .split('/')
      .filter((s) => s !== '')
      .at(-1) ?? '';
  if (last === '.' || last === '..' || /[\\:*?"<>|]/.test(last)) return '';
  return last;
}

/** A folder joined in its own style: "\" when it holds one (Windows), else "/". */
function joinFolder(folder: string, name: string): string {
  if (folder === '' || name === '') return '';
  const sep = folder.includes('\\') ? '\\' : '/';
  const bare = folder.replace(/[\\/]+$/, '');
  return `${bare}${sep}${name}`;
}

/** The clone dialog's prefill: the clone URL, and the projects folder joined with its name. */
export function clonePrefill(
  project: { origin: string; originUrl: string },
  projectsFolder: string,
): { url: string; folder: string } {
  return { url: project.originUrl, folder: joinFolder(projectsFolder, repoName(project.origin)) };
}

export function newProjectFolder(projectsFolder: string, typed: string): string {
  return joinFolder(projectsFolder, typed.trim());
}

const NAME_LIMIT = 100;
/** The characters no folder name may hold on any of the daemon's systems, in the order shown. */
const FORBIDDEN = ['<', '>', ':', '"', '/', '\\', '|', '?', '*'];
const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

/** The first of the daemon's folder-name rules the trimmed name breaks, or null. */
export function projectNameProblem(name: string): string | null {
  if (name === '') return 'Enter a name for the project.';
  if ([...name].length > NAME_LIMIT) return `The name is longer than ${NAME_LIMIT} characters.`;
  if (FORBIDDEN.some((c) => name.includes(c)))
    return `The name must not contain any of ${FORBIDDEN.join(' ')}`;
  if (name.startsWith('.')) return 'The name must not start with a dot.';
  if (name.endsWith('.')) return 'The name must not end with a dot.';
  if (RESERVED.test(name.split('.')[0] ?? '')) return `${name} is a name Windows keeps for itself.`;
  return null;
}
