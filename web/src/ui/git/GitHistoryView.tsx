// The history mode of the git sheet: the commit graph with its ref chips, paged in as the person
// scrolls, a branch filter, and one commit's files and diffs.

import {
  type KeyboardEvent,
  memo,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { isUnsupportedRefusal } from '../../core/controlError';
import type { ControlRequester } from '../../core/controlRequester';
import { errorText, relativeAge } from '../../core/text';
import type { GitTarget } from '../../git/gitActions';
import {
  readBranchListing,
  readCommitFiles,
  type BranchListing,
  type GitChangedFile,
  type GitCommit,
} from '../../git/gitAnswers';
import { layoutGraph, MAX_LANES, type GraphRow } from '../../git/history';
import { useScopeDenial } from '../../hooks/scopes';
import { BackGlyph, BranchGlyph, CloudGlyph, TagGlyph } from '../kit/glyphs';
import { CompactContext } from '../kit/layout';
import { Select } from '../kit/controls';
import { DiffPane, FileRow, RefreshButton } from './DiffView';
import { walkRows } from './GitChangesView';
import { useGitDiff } from './useGitChanges';
import { useGitHistory } from './useGitHistory';

const LOAD_AHEAD_PX = 240;
const AGE_TICK_MS = 60_000;
const LANE_W = 16;
const ROW_H = 32;
const short = (hash: string) => hash.slice(0, 7);

function laneX(lane: number): number {
  return 8 + LANE_W * Math.min(lane, MAX_LANES - 1);
}

/** One row's cell of the graph. */
const GraphCell = memo(function GraphCell({
  row,
  lanes,
  head,
}: {
  row: GraphRow;
  lanes: number;
  head: boolean;
}) {
  const width = LANE_W * Math.min(lanes, MAX_LANES);
  const x = laneX(row.node);
  const y = ROW_H / 2;
  return (
    <svg className="git-graph" viewBox={`0 0 ${width} ${ROW_H}`} aria-hidden="true">
      {row.segs.map((s, i) => {
        const x1 = laneX(s.x1);
        const x2 = laneX(s.x2);
        const y1 = s.y1 * ROW_H;
        const y2 = s.y2 * ROW_H;
        const mid = (y1 + y2) / 2;
        const d =
          x1 === x2 ? `M${x1} ${y1}V${y2}` : `M${x1} ${y1}C${x1} ${mid} ${x2} ${mid} ${x2} ${y2}`;
        return <path key={i} d={d} className="git-lane" data-col={s.col} />;
      })}
      {head && <circle cx={x} cy={y} r={8} className="git-head-ring" data-col={row.col} />}
      {row.merge ? (
        <circle cx={x} cy={y} r={4.5} className="git-node-merge" data-col={row.col} />
      ) : (
        <circle cx={x} cy={y} r={5.5} className="git-node" data-col={row.col} />
      )}
    </svg>
  );
});

function RefChips({ commit, col }: { commit: GitCommit; col: number }) {
  return (
    <>
      {commit.refs.map((ref, i) => (
        <span key={i} className="git-ref" data-kind={ref.kind} data-col={col}>
          {ref.kind === 'tag' && <TagGlyph size={11} />}
          {ref.kind === 'remote' && <CloudGlyph size={11} />}
          {ref.kind === 'branch' && <BranchGlyph size={11} />}
          {ref.kind === 'head' ? 'HEAD' : ref.name}
        </span>
      ))}
    </>
  );
}

function dateText(ms: number): string {
  if (!Number.isFinite(ms)) return 'unknown';
  return `${new Date(ms).toISOString().slice(0, 16).replace('T', ' ')} UTC`;
}

const COMMIT_FILES_TOO_OLD =
  "This machine's daemon is too old to list a commit's files; update it.";

type FilesState =
  | { kind: 'loading' }
  | { kind: 'error'; message: string }
  | { kind: 'ready'; files: GitChangedFile[]; truncated: boolean };

function CommitDetail(props: {
  request: ControlRequester;
  target: GitTarget;
  commit: GitCommit;
  onBack: () => void;
}) {
  const { commit } = props;
  const compact = useContext(CompactContext);
  const denied = useScopeDenial('workspace') !== null;
  const [files, setFiles] = useState<FilesState>({ kind: 'loading' });
  const [picked, setPicked] = useState<string | null>(null);
  const back = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const targetKey = JSON.stringify(props.target);
  const live = useRef(props);
  useLayoutEffect(() => {
    live.current = props;
  });
  useEffect(() => back.current?.focus(), []);
  useEffect(() => {
    let current = true;
    live.current
      .request('git.commit.files', { ...live.current.target, commit: commit.hash })
      .then((reply) => {
        if (!current) return;
        const read = readCommitFiles(reply);
        if (read === null) throw new Error('The daemon sent a file list this app cannot read.');
        setFiles({ kind: 'ready', ...read });
        // The wide layout opens the first file at once; a phone waits for a press.
        if (!compact && read.files[0] !== undefined) setPicked(read.files[0].path);
      })
      .catch((error: unknown) => {
        if (current)
          setFiles({
            kind: 'error',
            message: isUnsupportedRefusal(error) ? COMMIT_FILES_TOO_OLD : errorText(error),
          });
      });
    return () => {
      current = false;
    };
  }, [commit.hash, targetKey, compact]);
  const choice = picked === null ? null : { path: picked, commit: commit.hash };
  const diff = useGitDiff(props.request, props.target, choice, commit.hash, denied);
  const drilled = compact && picked !== null;
  const refs = commit.refs.filter((r) => r.kind !== 'head').map((r) => r.name);

  return (
    <div className="git-commit">
      <div className="git-toolbar">
        <button
          ref={back}
          type="button"
          className="button"
          onClick={drilled ? () => setPicked(null) : props.onBack}
        >
          <BackGlyph size={14} />
          {drilled ? 'Back to the files' : 'Back to the history'}
        </button>
      </div>
      <h3 className="git-commit-head">
        <span className="git-hash">{short(commit.hash)}</span> {commit.subject}
      </h3>
      {!drilled && (
        <dl className="git-commit-meta">
          <dt>Author</dt>
          <dd>{commit.author}</dd>
          <dt>Date</dt>
          <dd>{dateText(commit.author_time)}</dd>
          <dt>Commit</dt>
          <dd className="git-hash">{commit.hash}</dd>
          {commit.parents.length > 0 && (
            <>
              <dt>{commit.parents.length === 1 ? 'Parent' : 'Parents'}</dt>
              <dd className="git-hash">{commit.parents.map(short).join(' ')}</dd>
            </>
          )}
          {refs.length > 0 && (
            <>
              <dt>Refs</dt>
              <dd>{refs.join(', ')}</dd>
            </>
          )}
        </dl>
      )}
      <div className={drilled ? 'git-commit-body is-drilled' : 'git-commit-body'}>
        {!drilled && (
          <div className="git-list-pane">
            {files.kind === 'loading' && <p className="git-note">Reading the files...</p>}
            {files.kind === 'error' && (
              <p className="git-note git-error" role="alert">
                {files.message}
              </p>
            )}
            {files.kind === 'ready' && (
              <section aria-label="Files">
                <h3 className="git-group-head">
                  <span>Files</span>
                  <span className="git-group-count">{files.files.length}</span>
                </h3>
                {files.files.length === 0 ? (
                  <p className="git-note">This commit changed no files.</p>
                ) : (
                  <ul ref={list} className="git-files">
                    {files.files.map((file, i) => (
                      <FileRow
                        key={file.path}
                        file={file}
                        list="staged"
                        selected={picked === file.path}
                        tabStop={picked === null ? i === 0 : picked === file.path}
                        select={() => setPicked(file.path)}
                        onKeyDown={(event) => walkRows(event, list.current)}
                      />
                    ))}
                  </ul>
                )}
                {files.truncated && <p className="git-note">Only the first 500 files are shown.</p>}
              </section>
            )}
          </div>
        )}
        {(!compact || drilled) && (
          <div className="git-diff-pane">
            <DiffPane state={diff} />
          </div>
        )}
      </div>
    </div>
  );
}

export function GitHistoryView(props: {
  request: ControlRequester;
  target: GitTarget;
  refreshKey: string;
}) {
  const [branch, setBranch] = useState('');
  const [reload, setReload] = useState(0);
  const history = useGitHistory(
    props.request,
    props.target,
    branch,
    `${props.refreshKey}#${reload}`,
  );
  const layout = useMemo(() => layoutGraph(history.commits), [history.commits]);
  const [branches, setBranches] = useState<BranchListing | null>(null);
  const [branchError, setBranchError] = useState(false);
  const [picked, setPicked] = useState<GitCommit | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const list = useRef<HTMLOListElement>(null);
  const targetKey = JSON.stringify(props.target);
  const live = useRef(props);
  useLayoutEffect(() => {
    live.current = props;
  });

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), AGE_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    let current = true;
    live.current.request('git.branches', { ...live.current.target }).then(
      (reply) => {
        if (!current) return;
        const read = readBranchListing(reply);
        setBranches(read);
        setBranchError(read === null);
      },
      () => {
        if (current) setBranchError(true);
      },
    );
    return () => {
      current = false;
    };
  }, [targetKey]);

  // Coming back from a commit returns the focus to its row.
  const returnTo = useRef<string | null>(null);
  useEffect(() => {
    if (picked !== null || returnTo.current === null) return;
    const hash = returnTo.current;
    returnTo.current = null;
    list.current?.querySelector<HTMLElement>(`[data-hash="${CSS.escape(hash)}"]`)?.focus();
  }, [picked]);

  const near = () => {
    const box = list.current?.parentElement;
    if (box && box.scrollHeight - box.scrollTop - box.clientHeight < LOAD_AHEAD_PX)
      history.loadMore();
  };
  // A short first page (or a tall window) may not scroll at all: keep asking while near the end.
  useEffect(() => {
    if (history.error === null && !history.loading && history.hasMore) near();
  });

  if (picked !== null)
    return (
      <CommitDetail
        key={picked.hash}
        request={props.request}
        target={props.target}
        commit={picked}
        onBack={() => {
          returnTo.current = picked.hash;
          setPicked(null);
        }}
      />
    );

  const options = [
    { value: '', label: 'All branches' },
    ...(branches?.branches.map((b) => ({ value: b.name, label: b.name })) ?? []),
    ...(branches?.remote_branches.map((b) => ({ value: b.name, label: b.name })) ?? []),
  ];
  const stop = focused ?? history.commits[0]?.hash ?? null;
  const onKey = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const last = history.commits.length - 1;
    const to =
      event.key === 'ArrowDown'
        ? Math.min(last, index + 1)
        : event.key === 'ArrowUp'
          ? Math.max(0, index - 1)
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? last
              : null;
    if (to === null) return;
    event.preventDefault();
    const hash = history.commits[to]?.hash;
    if (hash === undefined) return;
    setFocused(hash);
    list.current?.querySelector<HTMLElement>(`[data-hash="${CSS.escape(hash)}"]`)?.focus();
  };

  let body;
  if (history.error !== null && history.commits.length === 0)
    body = (
      <p className="git-note git-error" role="alert">
        {history.error}
      </p>
    );
  else if (!history.settled) body = <p className="git-note">Reading the history...</p>;
  else if (history.commits.length === 0) body = <p className="git-note">No commits yet.</p>;
  else
    body = (
      <>
        <ol ref={list} className="git-commits" aria-label="Commits">
          {history.commits.map((commit, i) => {
            const row = layout.rows[i];
            return (
              <li key={commit.hash} className="git-commit-row">
                <button
                  type="button"
                  className="plain-row git-commit-button"
                  data-hash={commit.hash}
                  tabIndex={commit.hash === stop ? 0 : -1}
                  title={commit.subject}
                  onFocus={() => setFocused(commit.hash)}
                  onKeyDown={(event) => onKey(event, i)}
                  onClick={() => setPicked(commit)}
                >
                  {row !== undefined && (
                    <GraphCell row={row} lanes={layout.lanes} head={commit.hash === history.head} />
                  )}
                  <RefChips commit={commit} col={row?.col ?? 0} />
                  <span className="git-commit-subject">{commit.subject}</span>
                  {commit.parents.length > 1 && (
                    <span className="spoken-only">merge of {commit.parents.length} parents</span>
                  )}
                  <span className="git-commit-author">{commit.author}</span>
                  <span className="git-commit-age">{relativeAge(commit.author_time, now)}</span>
                  <span className="git-hash">{short(commit.hash)}</span>
                </button>
              </li>
            );
          })}
        </ol>
        {history.error !== null && (
          <p className="git-note git-error" role="alert">
            {history.error}
          </p>
        )}
        {history.hasMore && (
          <button
            type="button"
            className="button git-more"
            disabled={history.loading}
            onClick={history.loadMore}
          >
            {history.loading ? 'Loading...' : 'Load more'}
          </button>
        )}
      </>
    );

  return (
    <div className="git-history">
      <div className="git-toolbar">
        <label className="git-branch-filter">
          <span id="git-branch-label">Branch</span>
          <Select
            id="git-branch-filter"
            label="Branch"
            labelledBy="git-branch-label"
            value={branch}
            options={branchError ? options.slice(0, 1) : options}
            onChange={setBranch}
          />
        </label>
        <span className="git-spacer" />
        <RefreshButton refresh={() => setReload((n) => n + 1)} />
      </div>
      {branchError && (
        <p className="git-note">
          The branch list could not be read, so the filter only offers all branches.
        </p>
      )}
      <div
        className="git-history-scroll"
        onScroll={() => {
          if (history.error === null) near();
        }}
      >
        {body}
      </div>
      <div className="git-foot">
        {history.commits.length} {history.commits.length === 1 ? 'commit' : 'commits'} loaded
      </div>
    </div>
  );
}
