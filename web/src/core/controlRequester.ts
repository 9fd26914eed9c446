// The means to ask one machine, handed to views and shared modules instead of imported, and the
// pure rules of the Add workspace folder browser: "fs.list" and "workspace.inspect" read field
// by field, the per-machine recent folders, path rules for Windows and POSIX paths, the rows of
// the detected panel and the WSL drive-mount commands.

import { asObject, hasOwn, type JsonObject } from './shape';

export type { ControlRequester } from './types/connection';

export interface FolderEntry {
  name: string;
  path: string;
  git_branch?: string;
  already_added?: true;
  unmounted?: true;
  file?: true;
}

export interface FolderDrive {
  letter: string;
  mounted: boolean;
  uid: number;
  gid: number;
}

export type DriveKind = 'fixed' | 'removable' | 'network' | 'cdrom' | 'ram' | 'other';

export interface MachineDrive {
  letter: string;
  path: string;
  kind: DriveKind;
}

export interface FolderListing {
  path: string;
  parent?: string;
  entries: FolderEntry[];
  truncated?: true;
  drive?: FolderDrive;
  drives?: MachineDrive[];
  files?: string[];
  hidden?: true;
}

export interface WorkspaceInspect {
  git?: { remote?: string; branch?: string; clean?: boolean; worktrees?: number };
  claude_md?: { bytes: number; tokens_estimate: number };
  mcp?: { servers: string[]; error?: string };
  skills?: { count: number };
  commands?: { count: number };
  env_files?: string[];
}

export interface DetectedRow {
  kind: 'ok' | 'warn';
  name: string;
  detail: string;
}

export interface RecentPlace {
  path: string;
  label: string;
  parent?: string;
}

export interface PathSegment {
  name: string;
  path: string;
}

export const RECENT_FOLDER_LIMIT = 8;
const RECENT_FOLDERS_PREFIX = 'tarvo.recentFolders.';
const MAX_ID = 4294967295;
const DRIVE_KINDS: readonly DriveKind[] = [
  'fixed',
  'removable',
  'network',
  'cdrom',
  'ram',
  'other',
];
const UPPER_LETTER = /^[A-Z]$/;

const isText = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter(isText) : []);

function readEntry(value: unknown): FolderEntry | null {
  const o = asObject(value);
  if (!o || !isText(o.name) || !isText(o.path)) return null;
  const entry: FolderEntry = { name: o.name, path: o.path };
  if (isText(o.git_branch)) entry.git_branch = o.git_branch;
  if (o.already_added === true) entry.already_added = true;
  if (o.unmounted === true) entry.unmounted = true;
  if (o.file === true) entry.file = true;
  return entry;
}

const isId = (v: unknown): v is number =>
  Number.isSafeInteger(v) && (v as number) >= 0 && (v as number) <= MAX_ID;

function readDrive(value: unknown, path: string): FolderDrive | null {
  const o = asObject(value);
  if (!o || !isText(o.letter) || !UPPER_LETTER.test(o.letter)) return null;
  if (typeof o.mounted !== 'boolean' || !isId(o.uid) || !isId(o.gid)) return null;
  if (!isDriveMountPoint(path, o.letter)) return null;
  return { letter: o.letter, mounted: o.mounted, uid: o.uid, gid: o.gid };
}

function readDrives(value: unknown): MachineDrive[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: MachineDrive[] = [];
  for (const item of value) {
    const o = asObject(item);
    if (!o || !isText(o.letter) || !UPPER_LETTER.test(o.letter) || o.path !== `${o.letter}:\\`)
      continue;
    if (seen.has(o.letter)) continue;
    seen.add(o.letter);
    const kind = DRIVE_KINDS.find((k) => k === o.kind) ?? 'other';
    out.push({ letter: o.letter, path: o.path, kind });
  }
  return out;
}

/** An "fs.list" result, or null when anything the browser draws is off-shape. */
export function parseFolderListing(reply: unknown): FolderListing | null {
  const o = asObject(reply);
  if (!o || !isText(o.path) || !Array.isArray(o.entries)) return null;
  const entries: FolderEntry[] = [];
  for (const item of o.entries) {
    const entry = readEntry(item);
    if (entry === null) return null;
    entries.push(entry);
  }
  const listing: FolderListing = { path: o.path, entries };
  if (isText(o.parent)) listing.parent = o.parent;
  if (o.truncated === true) listing.truncated = true;
  if (o.hidden === true) listing.hidden = true;
  if (Array.isArray(o.files) && o.files.every(isText)) listing.files = [...o.files];
  if (hasOwn(o, 'drive')) {
    const drive = readDrive(o.drive, o.path);
    if (drive) listing.drive = drive;
  }
  const drives = readDrives(o.drives);
  if (drives.length > 0) listing.drives = drives;
  return listing;
}

/** A "workspace.inspect" result: the blocks of the right shape; null when it is no object. */
export function parseWorkspaceInspect(reply: unknown): WorkspaceInspect | null {
  const o = asObject(reply);
  if (!o) return null;
  const out: WorkspaceInspect = {};
  const git = asObject(o.git);
  if (git) {
    const block: NonNullable<WorkspaceInspect['git']> = {};
    if (isText(git.remote)) block.remote = git.remote;
    if (isText(git.branch)) block.branch = git.branch;
    if (typeof git.clean === 'boolean') block.clean = git.clean;
    if (isNumber(git.worktrees)) block.worktrees = git.worktrees;
    out.git = block;
  }
  const claude = asObject(o.claude_md);
  if (claude && isNumber(claude.bytes) && isNumber(claude.tokens_estimate)) {
    out.claude_md = { bytes: claude.bytes, tokens_estimate: claude.tokens_estimate };
  }
  const mcp = asObject(o.mcp);
  if (mcp && Array.isArray(mcp.servers)) {
    out.mcp = { servers: texts(mcp.servers) };
    if (isText(mcp.error)) out.mcp.error = mcp.error;
  }
  const skills = asObject(o.skills);
  if (skills && isNumber(skills.count)) out.skills = { count: skills.count };
  const commands = asObject(o.commands);
  if (commands && isNumber(commands.count)) out.commands = { count: commands.count };
  if (Array.isArray(o.env_files)) out.env_files = texts(o.env_files);
  return out;
}

/** The parameters of one "fs.list"; keys a caller did not ask for stay out. */
export function fsListParams(
  path?: string,
  files?: readonly string[],
  showHidden = false,
): JsonObject {
  const params: JsonObject = {};
  if (path !== undefined) params.path = path;
  if (files !== undefined && files.length > 0) params.files = [...files];
  if (showHidden) params.hidden = true;
  return params;
}

// --- recent folders

/** The slice of web storage the recent list uses. */
export interface FolderStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** Web storage, with a storage that is missing or refuses (private mode, quota) reading as empty. */
const guardedLocalStorage: FolderStorage = {
  getItem(key) {
    try {
      return globalThis.localStorage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  setItem(key, value) {
    try {
      globalThis.localStorage?.setItem(key, value);
    } catch {
      // A list that cannot be kept is only a shorter list next time.
    }
  },
};

export function recentFoldersKey(machineId: string): string {
  return RECENT_FOLDERS_PREFIX + machineId;
}

export function readRecentFolders(
  machineId: string,
  storage: FolderStorage = guardedLocalStorage,
): string[] {
  const text = storage.getItem(recentFoldersKey(machineId));
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  return Array.isArray(value) ? value.filter(isText).slice(0, RECENT_FOLDER_LIMIT) : [];
}

export function rememberFolder(
  machineId: string,
  path: string,
  storage: FolderStorage = guardedLocalStorage,
): string[] {
  const current = readRecentFolders(machineId, storage);
  const trimmed = path.trim();
  if (trimmed === '') return current;
  const next = [trimmed, ...current.filter((p) => p !== trimmed)].slice(0, RECENT_FOLDER_LIMIT);
  storage.setItem(recentFoldersKey(machineId), JSON.stringify(next));
  return next;
}

// --- paths

const SEPARATORS = /[\\/]+$/;
const trimSeparators = (path: string) => path.trim().replace(SEPARATORS, '');
const BARE_DRIVE = /^[A-Za-z]:$/;

export function windowsDriveLetter(path: string): string | null {
  const match = /^([A-Za-z]):[\\/]/.exec(path);
  return match ? match[1]!.toUpperCase() : null;
}

export function parentPath(path: string): string | null {
  const p = trimSeparators(path);
  const at = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  if (at < 0) return null;
  if (at === 0) return '/';
  const parent = p.slice(0, at);
  if (BARE_DRIVE.test(parent)) return `${parent}\\`;
  return parent;
}

export function folderNameFromPath(path: string): string {
  const p = trimSeparators(path);
  if (BARE_DRIVE.test(p)) return p[0]!.toUpperCase();
  const parts = p.split(/[\\/]/).filter((s) => s !== '');
  return parts[parts.length - 1] ?? '';
}

export function parseTypedPath(text: string): string | null {
  let p = text.trim();
  if (p.length >= 2 && (p[0] === '"' || p[0] === "'") && p[p.length - 1] === p[0])
    p = p.slice(1, -1).trim();
  if (p === '') return null;
  const drive = /^[A-Za-z]:([\\/]|$)/.test(p);
  if (!p.startsWith('/') && !p.startsWith('\\\\') && !drive) return null;
  if (BARE_DRIVE.test(p) || /^\\+$/.test(p)) return null;
  if (/^[A-Za-z]:[\\/]+$/.test(p)) return `${p.slice(0, 2)}\\`;
  if (/^[\\/]+$/.test(p)) return '/';
  return p.replace(SEPARATORS, '');
}

export function pathSegments(path: string): PathSegment[] {
  const p = path.trim();
  const out: PathSegment[] = [];
  let rest: string;
  let sep: string;
  if (p.startsWith('\\\\')) {
    const parts = p
      .slice(2)
      .split(/[\\/]/)
      .filter((s) => s !== '');
    const root = parts.slice(0, 2);
    const rootPath = `\\\\${root.join('\\')}`;
    out.push({ name: rootPath, path: rootPath });
    let at = rootPath;
    for (const name of parts.slice(2)) {
      at = `${at}\\${name}`;
      out.push({ name, path: at });
    }
    return out;
  }
  if (/^[A-Za-z]:/.test(p)) {
    sep = '\\';
    const drive = p.slice(0, 2);
    out.push({ name: drive, path: `${drive}\\` });
    rest = p.slice(2);
    let at = drive;
    for (const name of rest.split(/[\\/]/).filter((s) => s !== '')) {
      at = `${at}${sep}${name}`;
      out.push({ name, path: at });
    }
    return out;
  }
  sep = p.includes('\\') ? '\\' : '/';
  out.push({ name: '/', path: '/' });
  let at = '';
  for (const name of p.split(/[\\/]/).filter((s) => s !== '')) {
    at = `${at}${sep}${name}`;
    out.push({ name, path: at });
  }
  return out;
}

export function isDriveMountPoint(path: string, letter: string): boolean {
  if (!path.startsWith('/') || !/^[A-Za-z0-9/_.-]+$/.test(path)) return false;
  const segments = path.split('/').filter((s) => s !== '');
  if (segments.some((s) => s === '.' || s === '..')) return false;
  return segments[segments.length - 1] === letter.toLowerCase();
}

// --- drives

const DRIVE_LABELS: Partial<Record<DriveKind, string>> = {
  removable: 'Removable',
  network: 'Network',
  cdrom: 'CD/DVD',
  ram: 'RAM disk',
  other: 'Other',
};

export function driveKindLabel(kind: DriveKind): string | null {
  return DRIVE_LABELS[kind] ?? null;
}

export function driveMountCommand(drive: FolderDrive, mountPoint: string): string {
  return `sudo mount -t drvfs ${drive.letter}: ${mountPoint} -o uid=${drive.uid},gid=${drive.gid}`;
}

export function driveFstabLine(drive: FolderDrive, mountPoint: string): string {
  return `${drive.letter}: ${mountPoint} drvfs uid=${drive.uid},gid=${drive.gid} 0 0`;
}

// --- the detected panel

export function formatTokens(count: number): string {
  if (count >= 1000) return `${(count / 1000).toFixed(1)}k tokens`;
  return `${Math.max(0, Math.round(count))} tokens`;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function detectedRows(inspect: WorkspaceInspect): DetectedRow[] {
  const rows: DetectedRow[] = [];
  const { git, claude_md, mcp, skills, commands, env_files } = inspect;
  if (git) {
    const parts: string[] = [];
    if (git.remote !== undefined) parts.push(git.remote);
    if (git.branch !== undefined) parts.push(git.branch);
    if (git.clean !== undefined) parts.push(git.clean ? 'clean' : 'uncommitted changes');
    if (git.worktrees !== undefined && git.worktrees > 1) parts.push(`${git.worktrees} worktrees`);
    rows.push({ kind: 'ok', name: 'git', detail: parts.join(' · ') });
  }
  if (claude_md) {
    rows.push({
      kind: 'ok',
      name: 'CLAUDE.md',
      detail: `${formatTokens(claude_md.tokens_estimate)} · about, from its size`,
    });
  }
  if (mcp) {
    if (mcp.error !== undefined) {
      rows.push({
        kind: 'warn',
        name: '.mcp.json',
        detail: 'cannot be read, so no server in it will load',
      });
    } else {
      const n = mcp.servers.length;
      const detail =
        n === 0 ? 'no servers' : `${mcp.servers.join(', ')} · ${plural(n, 'server', 'servers')}`;
      rows.push({ kind: 'ok', name: '.mcp.json', detail });
    }
  }
  if (skills && skills.count > 0)
    rows.push({ kind: 'ok', name: 'skills', detail: plural(skills.count, 'skill', 'skills') });
  if (commands && commands.count > 0) {
    rows.push({
      kind: 'ok',
      name: 'commands',
      detail: plural(commands.count, 'command', 'commands'),
    });
  }
  for (const name of env_files ?? []) {
    rows.push({ kind: 'warn', name, detail: 'found; agents are not blocked from reading it yet' });
  }
  return rows;
}

export function detectedSummary(inspect: WorkspaceInspect | null): string | null {
  if (inspect === null) return null;
  const parts: string[] = [];
  if (inspect.claude_md) parts.push(`CLAUDE.md ${formatTokens(inspect.claude_md.tokens_estimate)}`);
  if (inspect.mcp) {
    const servers = plural(inspect.mcp.servers.length, 'server', 'servers');
    parts.push(
      inspect.mcp.error !== undefined ? '.mcp.json cannot be read' : `.mcp.json (${servers})`,
    );
  }
  const { skills, commands } = inspect;
  if (skills && skills.count > 0)
    parts.push(`${plural(skills.count, 'skill', 'skills')} from the workspace`);
  if (commands && commands.count > 0) parts.push(plural(commands.count, 'command', 'commands'));
  return parts.length > 0 ? parts.join(' · ') : null;
}

export function filterFolderEntries(entries: readonly FolderEntry[], typed: string): FolderEntry[] {
  const needle = typed.trim().toLowerCase();
  if (needle === '') return [...entries];
  return entries.filter((e) => e.name.toLowerCase().includes(needle));
}

export function recentPlaces(paths: readonly string[]): RecentPlace[] {
  const rows = paths.map((path) => {
    const name = folderNameFromPath(path);
    return { path, label: name === '' ? path : name };
  });
  const counts = new Map<string, number>();
  for (const row of rows)
    counts.set(row.label.toLowerCase(), (counts.get(row.label.toLowerCase()) ?? 0) + 1);
  return rows.map((row): RecentPlace => {
    if ((counts.get(row.label.toLowerCase()) ?? 0) < 2) return row;
    const parent = parentPath(row.path);
    if (parent === null) return row;
    const name = folderNameFromPath(parent);
    return { ...row, parent: name === '' ? parent : name };
  });
}
