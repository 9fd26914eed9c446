// The folder browser's words and the small rules it shares with the sheets around it: who already
// holds a folder, and what to type when a typed path is not absolute.

export const OLD_DAEMON_FILES_HINT =
  "This machine's daemon can only browse folders. Type the file path instead.";
export const FILTER_LABEL = 'Filter this folder';
export const USE_FILE_TITLE = 'Click to use this file';
export const TYPE_PATH = 'Type a path';
export const PLACES_LABEL = 'Places';
export const HOME_PLACE = 'Home';
export const NOT_MOUNTED = 'not mounted';
export const MOUNT_ONCE_HINT = 'Mount it until WSL restarts:';
export const MOUNT_KEEP_HINT = 'To mount it every time WSL starts, add this line to /etc/fstab:';
export const UNREADABLE_LISTING = 'The machine answered something this client could not read.';
export const NO_FOLDERS_HERE = 'No folders in here.';
export const TRUNCATED_NOTE =
  'The list stopped early; folders after the last one are not shown. Type the path instead.';

/** A workspace of the machine being browsed: its name and its folder, when it has one. */
export interface ExistingWorkspace {
  name: string;
  cwd?: string;
}

const bare = (path: string) => {
  const cut = path.replace(/[\\/]+$/, '');
  // A path made only of separators stays itself.
  return cut === '' ? path : cut;
};

/** The workspace whose folder is this path, trailing separators aside; null for none. */
export function addedWorkspaceName(
  existing: readonly ExistingWorkspace[] | undefined,
  path: string,
): string | null {
  if (existing === undefined || path.trim() === '') return null;
  const wanted = bare(path.trim());
  return (
    existing.find((w) => w.cwd !== undefined && w.cwd !== '' && bare(w.cwd.trim()) === wanted)
      ?.name ?? null
  );
}

export function inUseLabel(name: string | null): string {
  return name === null ? 'in use' : `in use: ${name}`;
}

export function noFilesHere(extensions: readonly string[]): string {
  return `No folders or ${extensions.join(', ')} files in here.`;
}

/** The example of an absolute path in the kind of path the browser stands in. */
export function notAbsolute(onScreen: string): string {
  const windows = /^[A-Za-z]:/.test(onScreen) || onScreen.startsWith('\\\\');
  return `Type an absolute path, such as ${windows ? 'C:\\Users\\you\\projects' : '/home/you/projects'}.`;
}

export function driveNotMounted(letter: string): string {
  return `${letter}: is a Windows drive that WSL has not mounted, so its folders cannot be listed. WSL mounts real disks by itself but never Google Drive or other virtual drives.`;
}
