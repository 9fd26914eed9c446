// One file's unified diff, and the pieces of the changes list the commit detail shares: a file
// row, the diff pane over its states and the Refresh button.

import { type KeyboardEvent, memo } from 'react';
import {
  DIFF_LINE_CAP,
  shownPath,
  type GitChangedFile,
  type GitFileDiff,
} from '../../git/gitAnswers';
import { SearchAgainGlyph } from '../kit/glyphs';
import type { DiffState } from './useGitChanges';

export const DENIED_CONTENTS =
  'This device may not read file contents, so only the list of changed files is shown.';

/** The folder with its trailing "/" (empty at the root) and the file name. */
export function splitPath(path: string): { folder: string; name: string } {
  const at = path.lastIndexOf('/');
  return at < 0
    ? { folder: '', name: path }
    : { folder: path.slice(0, at + 1), name: path.slice(at + 1) };
}

const MINUS = '\u2212';

/** "+a −r" with a zero side left out; nothing when both are zero. */
function Sums({
  added,
  removed,
  showZeroAdded = false,
}: {
  added: number;
  removed: number;
  showZeroAdded?: boolean;
}) {
  return (
    <span className="git-sums">
      {(added > 0 || showZeroAdded) && <span className="git-added">+{added}</span>}
      {removed > 0 && (
        <span className="git-removed">
          {MINUS}
          {removed}
        </span>
      )}
    </span>
  );
}

export { Sums as LineSums };

const STATUS_LETTER: Readonly<Record<GitChangedFile['status'], string>> = {
  added: 'A',
  modified: 'M',
  deleted: 'D',
  renamed: 'R',
  copied: 'C',
  type_changed: 'T',
  unmerged: 'U',
};

function FileCounts({ file }: { file: GitChangedFile }) {
  if (file.binary) return <span className="git-file-counts">binary</span>;
  if (file.added === undefined && file.removed === undefined) return null;
  const added = file.added ?? 0;
  const removed = file.removed ?? 0;
  // "+0" stays for a file of no counted lines; a pure removal reads "−r" alone.
  return <Sums added={added} removed={removed} showZeroAdded={!(added === 0 && removed > 0)} />;
}

export function FileRow(props: {
  file: GitChangedFile;
  list: string;
  selected: boolean;
  tabStop: boolean;
  select: () => void;
  onKeyDown?: (event: KeyboardEvent<HTMLButtonElement>) => void;
}) {
  const { file, list } = props;
  const path = shownPath(file.path);
  const { folder, name } = splitPath(path);
  return (
    <li className="git-file" data-list={list}>
      <button
        type="button"
        className="plain-row git-file-row"
        aria-current={props.selected || undefined}
        tabIndex={props.tabStop ? 0 : -1}
        title={path}
        data-path={file.path}
        onClick={props.select}
        onKeyDown={props.onKeyDown}
      >
        <span
          className="git-file-status"
          data-status={list === 'untracked' ? 'untracked' : file.status}
        >
          {list === 'untracked' ? '?' : STATUS_LETTER[file.status]}
        </span>
        <span className="git-file-name">{name}</span>
        {folder !== '' && <span className="git-file-folder">{folder}</span>}
        <span className="git-file-spacer" />
        <span className={list === 'untracked' ? 'git-file-quiet' : undefined}>
          <FileCounts file={file} />
        </span>
      </button>
    </li>
  );
}

export function RefreshButton({ refresh }: { refresh: () => void }) {
  return (
    <button
      type="button"
      className="button git-refresh"
      aria-label="Refresh"
      title="Refresh"
      onClick={refresh}
    >
      <SearchAgainGlyph size={14} />
    </button>
  );
}

export function DiffPane({ state }: { state: DiffState }) {
  switch (state.kind) {
    case 'idle':
      return <p className="git-note">Select a file to see its changes.</p>;
    case 'denied':
      return <p className="git-note">{DENIED_CONTENTS}</p>;
    case 'loading':
      return <p className="git-note">Loading the diff...</p>;
    case 'error':
      return (
        <p className="git-note git-error" role="alert">
          {state.message}
        </p>
      );
    case 'ready':
      return (
        <>
          {state.stale && (
            <p className="git-note git-stale" role="status">
              This file changed while the list was refreshing; this is its last diff.
            </p>
          )}
          <DiffView diff={state.diff} />
        </>
      );
  }
}

/** One file's diff: drawn again only when the diff itself changes. */
export const DiffView = memo(function DiffView({ diff }: { diff: GitFileDiff }) {
  const path = shownPath(diff.path);
  const { folder, name } = splitPath(path);
  let added = 0;
  let removed = 0;
  for (const hunk of diff.hunks)
    for (const line of hunk.lines) {
      if (line.kind === 'add') added += 1;
      else if (line.kind === 'remove') removed += 1;
    }
  return (
    <div className="git-diff">
      <div className="git-diff-title">
        <span className="git-diff-path" data-testid="diff-title">
          {diff.old_path !== undefined && (
            <span className="git-file-folder">{shownPath(diff.old_path)} → </span>
          )}
          <span className="git-file-folder">{folder}</span>
          <span className="git-file-name">{name}</span>
        </span>
        {!diff.binary && !diff.truncated && <Sums added={added} removed={removed} />}
      </div>
      {diff.binary ? (
        <p className="git-note">Binary file, no preview.</p>
      ) : diff.hunks.length === 0 ? (
        <p className="git-note">No line changes to show (a mode change or an empty file).</p>
      ) : (
        <table className="git-diff-table" aria-label={`Changes in ${path}`}>
          {diff.hunks.map((hunk, h) => (
            <tbody key={h}>
              <tr className="git-hunk-head">
                <td colSpan={4}>{hunk.header}</td>
              </tr>
              {hunk.lines.map((line, i) => (
                <tr key={i} className="git-line" data-kind={line.kind}>
                  <td
                    className="git-line-no"
                    aria-label={line.old === undefined ? undefined : `old line ${line.old}`}
                  >
                    {line.old ?? ''}
                  </td>
                  <td
                    className="git-line-no"
                    aria-label={line.new === undefined ? undefined : `new line ${line.new}`}
                  >
                    {line.new ?? ''}
                  </td>
                  <td className="git-line-mark">
                    {line.kind === 'add' ? '+' : line.kind === 'remove' ? '-' : ' '}
                    {line.kind !== 'context' && (
                      <span className="spoken-only">
                        {line.kind === 'add' ? 'added' : 'removed'}
                      </span>
                    )}
                  </td>
                  <td className="git-line-text">
                    {line.text}
                    {line.no_newline && (
                      <span className="git-no-newline"> (no newline at end of file)</span>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          ))}
        </table>
      )}
      {diff.truncated && (
        <p className="git-note git-cut">
          This file is too large to show in full: the diff is cut after {DIFF_LINE_CAP} lines.
        </p>
      )}
    </div>
  );
});
