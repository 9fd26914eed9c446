// The changes mode of the git sheet: the working tree's files by list, with the selected file's
// diff beside them; on a phone the list fills the view and a press drills into the diff.

import { type KeyboardEvent, useContext, useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../../core/controlRequester';
import type { GitTarget } from '../../git/gitActions';
import type { GitChangedFile, GitChanges, GitList } from '../../git/gitAnswers';
import { useScopeDenial } from '../../hooks/scopes';
import { BackGlyph } from '../kit/glyphs';
import { CompactContext } from '../kit/layout';
import { DiffPane, FileRow, LineSums, RefreshButton } from './DiffView';
import { useGitChangesList, useGitDiff, type FileChoice } from './useGitChanges';
import { shownPath } from '../../git/gitAnswers';

const LISTS: readonly { list: GitList; title: string }[] = [
  { list: 'staged', title: 'Staged' },
  { list: 'unstaged', title: 'Unstaged' },
  { list: 'untracked', title: 'Untracked' },
];

const MINUS = '\u2212';

function isClean(changes: GitChanges): boolean {
  return changes.staged.length + changes.unstaged.length + changes.untracked.length === 0;
}

const sum = (files: readonly GitChangedFile[], key: 'added' | 'removed') =>
  files.reduce((n, f) => n + (f[key] ?? 0), 0);

/** Up and Down walk the file rows, clamped. */
export function walkRows(event: KeyboardEvent<HTMLElement>, list: HTMLElement | null): void {
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  const rows = [...(list?.querySelectorAll<HTMLElement>('.git-file-row') ?? [])];
  const at = rows.indexOf(event.currentTarget);
  if (at < 0) return;
  event.preventDefault();
  const next =
    rows[Math.max(0, Math.min(rows.length - 1, at + (event.key === 'ArrowDown' ? 1 : -1)))];
  next?.focus();
}

export function GitChangesView(props: {
  request: ControlRequester;
  target: GitTarget;
  refreshKey: string;
}) {
  const [reload, setReload] = useState(0);
  const key = `${props.refreshKey}#${reload}`;
  const { changes, error } = useGitChangesList(props.request, props.target, key);
  const [choice, setChoice] = useState<FileChoice | null>(null);
  const denied = useScopeDenial('workspace') !== null;
  const compact = useContext(CompactContext);
  const [drilled, setDrilled] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);

  // A file that leaves its list (committed, reverted) takes the selection with it.
  const present =
    choice === null ||
    changes === null ||
    (choice.list !== undefined && changes[choice.list].some((f) => f.path === choice.path));
  const selected = present ? choice : null;
  if (!present) {
    setChoice(null);
    setDrilled(false);
  }
  const diff = useGitDiff(props.request, props.target, selected, key, denied);
  useEffect(() => {
    if (drilled) heading.current?.focus();
  }, [drilled]);

  const back = () => {
    setDrilled(false);
    const path = selected?.path;
    requestAnimationFrame(() => {
      const rows = list.current?.querySelectorAll<HTMLElement>('.git-file-row') ?? [];
      for (const row of rows) if (row.dataset.path === path) row.focus();
    });
  };

  const toolbar = (
    <div className="git-toolbar">
      {changes !== null && !isClean(changes) && (
        <span className="git-totals">
          +{changes.totals.added} {MINUS}
          {changes.totals.removed} in {changes.totals.files}{' '}
          {changes.totals.files === 1 ? 'file' : 'files'}
        </span>
      )}
      <span className="git-spacer" />
      <RefreshButton refresh={() => setReload((n) => n + 1)} />
    </div>
  );

  let body;
  if (changes === null) {
    body =
      error === null ? (
        <p className="git-note">Reading the changes...</p>
      ) : (
        <p className="git-note git-error" role="alert">
          {error}
        </p>
      );
  } else if (isClean(changes)) {
    body = (
      <p className="git-note">Working tree clean. Nothing has changed since the last commit.</p>
    );
  } else {
    const firstList = LISTS.find(({ list: l }) => changes[l].length > 0)?.list;
    const stop =
      selected ??
      (firstList === undefined ? null : { path: changes[firstList][0]!.path, list: firstList });
    body = (
      <div ref={list} className="git-lists">
        {LISTS.map(({ list: l, title }) => {
          const files = changes[l];
          if (files.length === 0) return null;
          return (
            <section key={l} className="git-group" aria-label={title}>
              <h3 className="git-group-head">
                <span>{title}</span>
                <span className="git-group-count">{changes.totals[l]}</span>
                {l === 'untracked' ? (
                  <span className="git-file-quiet">not in the totals</span>
                ) : (
                  <LineSums added={sum(files, 'added')} removed={sum(files, 'removed')} />
                )}
              </h3>
              <ul className="git-files">
                {files.map((file) => (
                  <FileRow
                    key={file.path}
                    file={file}
                    list={l}
                    selected={selected?.path === file.path && selected.list === l}
                    tabStop={stop?.path === file.path && stop.list === l}
                    select={() => {
                      setChoice({ path: file.path, list: l });
                      if (compact) setDrilled(true);
                    }}
                    onKeyDown={(event) => walkRows(event, list.current)}
                  />
                ))}
              </ul>
            </section>
          );
        })}
        {changes.truncated && (
          <p className="git-note">Only the first 500 files of each list are shown.</p>
        )}
        {error !== null && (
          <p className="git-note git-error" role="alert">
            {error}
          </p>
        )}
      </div>
    );
  }

  if (compact) {
    if (drilled && selected !== null)
      return (
        <div className="git-changes" data-layout="phone">
          <div className="git-toolbar">
            <button type="button" className="button" onClick={back}>
              <BackGlyph size={14} />
              Back to the files
            </button>
          </div>
          <h3 ref={heading} className="git-drill-head" tabIndex={-1}>
            {shownPath(selected.path)}
          </h3>
          <div className="git-diff-pane">
            <DiffPane state={diff} />
          </div>
        </div>
      );
    return (
      <div className="git-changes" data-layout="phone">
        {toolbar}
        {body}
      </div>
    );
  }
  return (
    <div className="git-changes">
      {toolbar}
      <div className="git-columns">
        <div className="git-list-pane">{body}</div>
        <div className="git-diff-pane">
          <DiffPane state={diff} />
        </div>
      </div>
    </div>
  );
}
