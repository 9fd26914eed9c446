// The git sheet's answers, read field by field. Whatever a daemon sends, at most 500 files a list
// and 2,000 diff lines are kept, and the rest is marked cut. Names others wrote (commit subjects,
// authors, refs, branches) are cleaned; paths and diff lines keep every character, with invisible
// and bidirectional ones drawn as marks.

import { isCount, isPlainObject } from '../core/read';
import { foreignText, visibleControls } from '../core/text';

export const FILE_LIST_CAP = 500;
export const DIFF_LINE_CAP = 2000;
const NAME_MAX = 200;
const SUBJECT_MAX = 500;
const LINE_MAX = 4000;

export type GitFileStatus =
  'added' | 'modified' | 'deleted' | 'renamed' | 'copied' | 'type_changed' | 'unmerged';
const STATUSES: readonly string[] = [
  'added',
  'modified',
  'deleted',
  'renamed',
  'copied',
  'type_changed',
  'unmerged',
];

export type GitList = 'staged' | 'unstaged' | 'untracked';

export interface GitChangedFile {
  path: string;
  status: GitFileStatus;
  added?: number;
  removed?: number;
  binary?: boolean;
}

export interface GitChanges {
  staged: GitChangedFile[];
  unstaged: GitChangedFile[];
  untracked: GitChangedFile[];
  totals: {
    added: number;
    removed: number;
    files: number;
    staged: number;
    unstaged: number;
    untracked: number;
  };
  truncated: boolean;
}

export interface GitDiffLine {
  kind: 'context' | 'add' | 'remove';
  old?: number;
  new?: number;
  text: string;
  no_newline?: boolean;
}

export interface GitHunk {
  header: string;
  old_start: number;
  new_start: number;
  lines: GitDiffLine[];
}

export interface GitFileDiff {
  path: string;
  old_path?: string;
  binary: boolean;
  truncated: boolean;
  hunks: GitHunk[];
}

export interface GitRef {
  kind: 'head' | 'tag' | 'remote' | 'branch';
  name: string;
}

export interface GitCommit {
  hash: string;
  parents: string[];
  refs: GitRef[];
  subject: string;
  author: string;
  author_time: number;
}

export interface GitLog {
  commits: GitCommit[];
  head: string | null;
  next_cursor?: string;
}

export interface BranchListing {
  current: string | null;
  branches: { name: string; current: boolean; upstream?: string }[];
  remote_branches: { name: string }[];
}

/** A repository path shown as it is, with its invisible characters made visible. */
export const shownPath = (path: string) => visibleControls(path);

function readFile(value: unknown): GitChangedFile | null {
  if (!isPlainObject(value)) return null;
  const { path, status, added, removed, binary } = value;
  if (typeof path !== 'string' || path === '') return null;
  const file: GitChangedFile = {
    path,
    status:
      typeof status === 'string' && STATUSES.includes(status)
        ? (status as GitFileStatus)
        : 'modified',
  };
  if (isCount(added)) file.added = added;
  if (isCount(removed)) file.removed = removed;
  if (binary === true) file.binary = true;
  return file;
}

/** A list of files, cut at 500; `cut` tells whether anything was left out. */
export function readFiles(value: unknown): { files: GitChangedFile[]; cut: boolean } {
  if (!Array.isArray(value)) return { files: [], cut: false };
  const files: GitChangedFile[] = [];
  for (const item of value) {
    const file = readFile(item);
    if (file === null) continue;
    if (files.length === FILE_LIST_CAP) return { files, cut: true };
    files.push(file);
  }
  return { files, cut: false };
}

const countOr0 = (value: unknown) => (isCount(value) ? value : 0);

export function readGitChanges(value: unknown): GitChanges | null {
  if (!isPlainObject(value)) return null;
  const staged = readFiles(value.staged);
  const unstaged = readFiles(value.unstaged);
  const untracked = readFiles(value.untracked);
  const totals = isPlainObject(value.totals) ? value.totals : {};
  return {
    staged: staged.files,
    unstaged: unstaged.files,
    untracked: untracked.files,
    totals: {
      added: countOr0(totals.added),
      removed: countOr0(totals.removed),
      files: countOr0(totals.files),
      staged: isCount(totals.staged) ? totals.staged : staged.files.length,
      unstaged: isCount(totals.unstaged) ? totals.unstaged : unstaged.files.length,
      untracked: isCount(totals.untracked) ? totals.untracked : untracked.files.length,
    },
    truncated: value.truncated === true || staged.cut || unstaged.cut || untracked.cut,
  };
}

const KINDS: Record<string, GitDiffLine['kind']> = {
  context: 'context',
  add: 'add',
  remove: 'remove',
};

function readLine(value: unknown): GitDiffLine | null {
  if (!isPlainObject(value)) return null;
  const kind = typeof value.kind === 'string' ? KINDS[value.kind] : undefined;
  if (kind === undefined || typeof value.text !== 'string') return null;
  const line: GitDiffLine = { kind, text: visibleControls(value.text.slice(0, LINE_MAX)) };
  if (isCount(value.old)) line.old = value.old;
  if (isCount(value.new)) line.new = value.new;
  if (value.no_newline === true) line.no_newline = true;
  return line;
}

/** One file's diff; at most 2,000 lines across its hunks are kept. */
export function readFileDiff(value: unknown): GitFileDiff | null {
  if (!isPlainObject(value) || typeof value.path !== 'string') return null;
  let room = DIFF_LINE_CAP;
  let cut = value.truncated === true;
  const hunks: GitHunk[] = [];
  for (const item of Array.isArray(value.hunks) ? value.hunks : []) {
    if (!isPlainObject(item)) continue;
    if (room === 0) {
      cut = true;
      break;
    }
    const lines: GitDiffLine[] = [];
    for (const raw of Array.isArray(item.lines) ? item.lines : []) {
      const line = readLine(raw);
      if (line === null) continue;
      if (room === 0) {
        cut = true;
        break;
      }
      lines.push(line);
      room -= 1;
    }
    hunks.push({
      header:
        typeof item.header === 'string' ? visibleControls(item.header.slice(0, LINE_MAX)) : '',
      old_start: countOr0(item.old_start),
      new_start: countOr0(item.new_start),
      lines,
    });
  }
  const diff: GitFileDiff = {
    path: value.path,
    binary: value.binary === true,
    truncated: cut,
    hunks,
  };
  if (typeof value.old_path === 'string' && value.old_path !== '') diff.old_path = value.old_path;
  return diff;
}

const REF_KINDS: readonly string[] = ['head', 'tag', 'remote'];

function readCommit(value: unknown): GitCommit | null {
  if (!isPlainObject(value) || typeof value.hash !== 'string' || value.hash === '') return null;
  const parents = Array.isArray(value.parents)
    ? value.parents.filter((p): p is string => typeof p === 'string' && p !== '')
    : [];
  const refs: GitRef[] = [];
  for (const ref of Array.isArray(value.refs) ? value.refs : []) {
    if (!isPlainObject(ref) || typeof ref.name !== 'string') continue;
    const name = foreignText(ref.name, NAME_MAX);
    if (name === '') continue;
    const kind =
      typeof ref.kind === 'string' && REF_KINDS.includes(ref.kind)
        ? (ref.kind as GitRef['kind'])
        : 'branch';
    refs.push({ kind, name });
  }
  return {
    hash: value.hash,
    parents,
    refs,
    subject: typeof value.subject === 'string' ? foreignText(value.subject, SUBJECT_MAX) : '',
    author: typeof value.author === 'string' ? foreignText(value.author, NAME_MAX) : '',
    author_time: typeof value.author_time === 'number' ? value.author_time : Number.NaN,
  };
}

export function readGitLog(value: unknown): GitLog | null {
  if (!isPlainObject(value) || !Array.isArray(value.commits)) return null;
  const commits: GitCommit[] = [];
  for (const item of value.commits) {
    const commit = readCommit(item);
    if (commit !== null) commits.push(commit);
  }
  const log: GitLog = {
    commits,
    head: typeof value.head === 'string' && value.head !== '' ? value.head : null,
  };
  if (typeof value.next_cursor === 'string' && value.next_cursor !== '')
    log.next_cursor = value.next_cursor;
  return log;
}

export function readCommitFiles(
  value: unknown,
): { files: GitChangedFile[]; truncated: boolean } | null {
  if (!isPlainObject(value) || !Array.isArray(value.files)) return null;
  const { files, cut } = readFiles(value.files);
  return { files, truncated: cut || value.truncated === true };
}

const branchName = (value: unknown) =>
  typeof value === 'string' ? foreignText(value, NAME_MAX) : '';

export function readBranchListing(value: unknown): BranchListing | null {
  if (!isPlainObject(value)) return null;
  const current = branchName(value.current);
  const branches: BranchListing['branches'] = [];
  for (const item of Array.isArray(value.branches) ? value.branches : []) {
    if (!isPlainObject(item)) continue;
    const name = branchName(item.name);
    if (name === '') continue;
    const entry: BranchListing['branches'][number] = { name, current: item.current === true };
    const upstream = branchName(item.upstream);
    if (upstream !== '') entry.upstream = upstream;
    branches.push(entry);
  }
  const remote_branches: BranchListing['remote_branches'] = [];
  for (const item of Array.isArray(value.remote_branches) ? value.remote_branches : []) {
    const name = isPlainObject(item) ? branchName(item.name) : '';
    if (name !== '') remote_branches.push({ name });
  }
  return { current: current === '' ? null : current, branches, remote_branches };
}
