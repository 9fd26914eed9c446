// The artifact browser: every artifact of the connected machines on one page, searched by title,
// filtered and grouped by workspace or session, newest first. Open asks the artifact's machine to
// open it as its own session; everything else is behind a row's menu. On a phone the rows are
// touch-sized cards.
import {
  memo,
  useContext,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { writeText } from '../core/clipboard';
import { errorText, relativeAge } from '../core/text';
import { useScopeDenial } from '../hooks/scopes';
import { Segmented, Select } from '../ui/kit/controls';
import type { ContextMenuItem } from '../ui/kit/ContextMenu';
import { ConfirmDialog } from '../ui/kit/DialogShell';
import {
  AppWindowGlyph,
  ArtifactGlyph,
  CopyGlyph,
  More,
  SearchGlyph,
  ShareGlyph,
} from '../ui/kit/glyphs';
import { CompactContext } from '../ui/kit/layout';
import { useToasts, type ToastApi } from '../ui/kit/toast';
import {
  filterOptions,
  filterRows,
  groupRows,
  NO_FILTER,
  NOT_CONNECTED_REASON,
  rowTitle,
  rowWorkspaceKey,
  sessionKey,
  sessionLabel,
  sessionOptionLabel,
  workspaceOptionLabel,
  type CatalogRow,
  type Grouping,
} from './artifactCatalog';
import {
  OPEN_FAILED,
  useArtifactCatalog,
  type ArtifactCatalogApi,
} from './ArtifactCatalogProvider';
import { DELETE_FAILED, MenuButton } from './ArtifactChrome';
import { isUnvouchedShare, quotedTitle, sharedMarkText, unshareFailureTitle } from './shareNotice';
import { UploadPill, WebAnswers } from './UploadPill';
import './artifactBrowser.css';

export const AGE_TICK_MS = 60_000;
export const EMPTY_TEXT =
  'No artifacts yet. When an agent publishes one with artifact_publish, it shows here with its workspace and session.';
const GROUPINGS = [
  { value: 'workspace' as const, label: 'Workspace' },
  { value: 'session' as const, label: 'Session' },
];

interface RowActions {
  open: (row: CatalogRow) => void;
  menu: (row: CatalogRow) => ContextMenuItem[];
  copy: (text: string, word: string) => void;
}

function SharedMark({ row }: { row: CatalogRow }) {
  if (!row.item.shared) return null;
  const text = sharedMarkText(row.item);
  return (
    <span
      className="artifact-shared-mark"
      data-warn={isUnvouchedShare(row.item) || undefined}
      role="img"
      aria-label={text}
      title={text}
    >
      <ShareGlyph size={14} />
    </span>
  );
}

function RowMenu({ row, actions }: { row: CatalogRow; actions: RowActions }) {
  const title = rowTitle(row);
  return (
    <MenuButton
      className="button artifact-icon-button"
      label={`More for ${title}`}
      menuLabel={`Actions for ${title}`}
      items={actions.menu(row)}
    >
      <More />
    </MenuButton>
  );
}

interface RowProps {
  row: CatalogRow;
  many: boolean;
  now: number;
  actions: RowActions;
}

const TableRow = memo(function TableRow({ row, many, now, actions }: RowProps) {
  const title = rowTitle(row);
  return (
    <tr className="artifact-browser-row" data-row-key={row.key}>
      <td>
        <span className="artifact-browser-title">
          <ArtifactGlyph size={15} />
          <span>{title}</span>
        </span>
      </td>
      <td>{many ? `${row.workspaceName} · ${row.machineName}` : row.workspaceName}</td>
      <td data-closed={row.session === null || undefined}>{sessionLabel(row)}</td>
      <td>v{row.item.version}</td>
      <td>{relativeAge(row.item.updated_at, now)}</td>
      <td>
        <UploadPill state={row.item.upload} />
      </td>
      <td>
        <SharedMark row={row} />
      </td>
      <td>
        <WebAnswers count={row.item.web_answers} />
      </td>
      <td>
        <span className="artifact-browser-actions">
          <button
            type="button"
            className="button"
            aria-label={`Open ${title}`}
            title="Opens the latest version as its own session"
            onClick={() => actions.open(row)}
          >
            Open
          </button>
          <button
            type="button"
            className="button artifact-icon-button"
            aria-label={`Copy link to ${title}`}
            title="Copy link"
            onClick={() => actions.copy(row.item.url, 'Link')}
          >
            <CopyGlyph size={14} />
          </button>
          <RowMenu row={row} actions={actions} />
        </span>
      </td>
    </tr>
  );
});

const CardRow = memo(function CardRow({ row, many, now, actions }: RowProps) {
  const title = rowTitle(row);
  const meta = [
    sessionLabel(row),
    `v${row.item.version}`,
    relativeAge(row.item.updated_at, now),
    ...(many ? [row.machineName] : []),
  ].join(' · ');
  return (
    <li className="artifact-card" data-row-key={row.key}>
      <ArtifactGlyph size={20} />
      <div className="artifact-card-body">
        <button
          type="button"
          className="artifact-card-open"
          title="Opens the latest version as its own session"
          onClick={() => actions.open(row)}
        >
          {title}
        </button>
        <span className="artifact-card-meta">{meta}</span>
        <span className="artifact-card-marks">
          <UploadPill state={row.item.upload} />
          <SharedMark row={row} />
          <WebAnswers count={row.item.web_answers} />
        </span>
      </div>
      <RowMenu row={row} actions={actions} />
    </li>
  );
});

type Confirming = { kind: 'delete' | 'unshare'; row: CatalogRow } | null;

export function ArtifactBrowser() {
  const catalog = useArtifactCatalog();
  if (catalog === null) return null;
  return <BrowserPage catalog={catalog} />;
}

function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), AGE_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function BrowserPage({ catalog }: { catalog: ArtifactCatalogApi }) {
  const phone = useContext(CompactContext);
  const toasts = useToasts();
  const denial = useScopeDenial('workspace');
  const now = useMinuteClock();
  const [queryText, setQueryText] = useState('');
  const query = useDeferredValue(queryText);
  const [workspace, setWorkspace] = useState('all');
  const [session, setSession] = useState('all');
  const [grouping, setGrouping] = useState<Grouping>('workspace');
  const [confirming, setConfirming] = useState<Confirming>(null);
  const search = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const pendingFocus = useRef<string | null | undefined>(undefined);
  const [focusAsk, setFocusAsk] = useState(0);

  const many = catalog.machineCount > 1;
  const { rows, focus } = catalog;
  const shown = useMemo(
    () => filterRows(rows, { ...NO_FILTER, query, workspace, session, focus }),
    [rows, query, workspace, session, focus],
  );
  const groups = useMemo(
    () => groupRows(shown, phone ? 'workspace' : grouping, catalog.machineCount),
    [shown, phone, grouping, catalog.machineCount],
  );
  const workspaces = filterOptions(rows, rowWorkspaceKey, (r) =>
    workspaceOptionLabel(r, catalog.machineCount),
  );
  const sessions = filterOptions(
    rows.filter((r) => workspace === 'all' || rowWorkspaceKey(r) === workspace),
    sessionKey,
    sessionOptionLabel,
  );

  // Rows keep one set of callbacks, reading the latest catalog, toasts and denial.
  const latest = useRef({ catalog, toasts, denial, phone });
  useLayoutEffect(() => {
    latest.current = { catalog, toasts, denial, phone };
  });
  const [actions] = useState<RowActions>(() => ({
    open: (row) => {
      if (!latest.current.catalog.open(row))
        latest.current.toasts.push({
          title: OPEN_FAILED,
          detail: NOT_CONNECTED_REASON,
          tone: 'warn',
        });
    },
    copy: (text, word) => copyWith(latest.current.toasts, text, word),
    menu: (row) => {
      const { catalog: c, denial: d, phone: p } = latest.current;
      const items: ContextMenuItem[] = [];
      if (p)
        items.push({
          label: 'Copy link',
          onSelect: () => copyWith(latest.current.toasts, row.item.url, 'Link'),
        });
      items.push({
        label: 'Copy artifact id',
        onSelect: () => copyWith(latest.current.toasts, row.item.id, 'Artifact id'),
      });
      const closed = (row.session?.tabId ?? null) === null;
      items.push({
        label: closed ? 'Show in its session (session closed)' : 'Show in its session',
        disabled: closed,
        onSelect: () => void c.showSession(row),
      });
      items.push({ label: '', separator: true });
      if (row.item.shared)
        items.push({
          label: d !== null ? `Unshare… (${d})` : 'Unshare…',
          disabled: d !== null,
          onSelect: () => setConfirming({ kind: 'unshare', row }),
        });
      items.push({
        label: d !== null ? `Delete artifact… (${d})` : 'Delete artifact…',
        danger: true,
        disabled: d !== null,
        onSelect: () => setConfirming({ kind: 'delete', row }),
      });
      return items;
    },
  }));

  // After a delete the focus goes to the row that took its place, else the search box.
  useEffect(() => {
    const key = pendingFocus.current;
    if (key === undefined) return;
    pendingFocus.current = undefined;
    const button =
      key === null
        ? null
        : list.current?.querySelector<HTMLButtonElement>(
            `[data-row-key="${CSS.escape(key)}"] button:not([aria-disabled="true"]):not(:disabled)`,
          );
    (button ?? search.current)?.focus();
  }, [focusAsk]);

  const remove = (row: CatalogRow) => {
    setConfirming(null);
    const at = shown.findIndex((r) => r.key === row.key);
    const next = shown[at + 1] ?? shown[at - 1] ?? null;
    catalog.remove(row).then(
      () => {
        pendingFocus.current = next?.key ?? null;
        setFocusAsk((n) => n + 1);
      },
      (error: unknown) =>
        toasts.push({ title: DELETE_FAILED, detail: errorText(error), tone: 'warn' }),
    );
  };
  const unshare = (row: CatalogRow) => {
    setConfirming(null);
    catalog.unshare(row).then(
      () => toasts.push({ title: `${quotedTitle(row.item)} is no longer shared` }),
      (error: unknown) =>
        toasts.push({
          title: unshareFailureTitle(error, row.item),
          detail: errorText(error),
          tone: 'warn',
        }),
    );
  };

  const count = shown.length;
  let body;
  if (rows.length === 0)
    body = (
      <p className="artifact-browser-empty">
        {!catalog.loaded && catalog.unreachable.length === 0 ? 'Loading artifacts...' : EMPTY_TEXT}
      </p>
    );
  else if (count === 0)
    body = <p className="artifact-browser-empty">No artifact matches these filters.</p>;
  else if (phone)
    body = groups.map((group) => (
      <section key={group.key} className="artifact-card-group" aria-label={group.head}>
        <h3 className="artifact-group-head">
          {group.head} <span>{group.second}</span>
        </h3>
        <ul className="artifact-cards">
          {group.rows.map((row) => (
            <CardRow key={row.key} row={row} many={many} now={now} actions={actions} />
          ))}
        </ul>
      </section>
    ));
  else
    body = (
      <table className="artifact-table">
        <thead>
          <tr>
            <th scope="col">Title</th>
            <th scope="col">Workspace</th>
            <th scope="col">Session</th>
            <th scope="col">Ver.</th>
            <th scope="col">Updated</th>
            <th scope="col">Upload</th>
            <th scope="col">Shared</th>
            <th scope="col">Comments</th>
            <th scope="col">
              <span className="spoken-only">Actions</span>
            </th>
          </tr>
        </thead>
        {groups.map((group) => (
          <tbody key={group.key}>
            <tr className="artifact-group-row">
              <th scope="rowgroup" colSpan={9}>
                {group.head} <span>{group.second}</span>
              </th>
            </tr>
            {group.rows.map((row) => (
              <TableRow key={row.key} row={row} many={many} now={now} actions={actions} />
            ))}
          </tbody>
        ))}
      </table>
    );

  const target = confirming?.row;
  return (
    <section className="artifact-browser" aria-label="Artifacts" data-phone={phone || undefined}>
      <header className="artifact-browser-head">
        <AppWindowGlyph size={18} />
        <h2>Artifacts</h2>
        <p>
          {many ? 'Every artifact on your connected machines' : 'Every artifact on this machine'},
          from every workspace and session.
        </p>
      </header>
      <div className="artifact-browser-filters">
        <label className="artifact-browser-search">
          <SearchGlyph size={14} />
          <input
            ref={search}
            type="search"
            aria-label="Search titles"
            placeholder="Search titles"
            value={queryText}
            onChange={(e) => setQueryText(e.target.value)}
          />
        </label>
        <Select
          id="artifact-browser-workspace"
          label="Workspace"
          value={workspace}
          options={[
            { value: 'all', label: 'All workspaces' },
            ...workspaces.map((o) => ({ value: o.key, label: o.label })),
          ]}
          onChange={(value) => {
            setWorkspace(value);
            setSession('all');
          }}
        />
        <Select
          id="artifact-browser-session"
          label="Session"
          value={session}
          options={[
            { value: 'all', label: 'All sessions' },
            ...sessions.map((o) => ({ value: o.key, label: o.label })),
          ]}
          onChange={setSession}
        />
        {!phone && (
          <Segmented label="Group by" value={grouping} options={GROUPINGS} onChange={setGrouping} />
        )}
        <span className="artifact-browser-note" title="Sorted by the last publish">
          Updated, newest first
        </span>
        <span className="artifact-browser-count" role="status">
          {count} {count === 1 ? 'artifact' : 'artifacts'}
        </span>
      </div>
      {focus !== null && (
        <p className="artifact-browser-focus">
          Showing one artifact
          <button type="button" className="button" onClick={() => catalog.setFocus(null)}>
            Show all
          </button>
        </p>
      )}
      {catalog.unreachable.length > 0 && (
        <p className="artifact-browser-alert" role="alert">
          {catalog.unreachable.map((name) => `Could not reach ${name}`).join('. ')}.
        </p>
      )}
      <div className="artifact-browser-list" ref={list}>
        {body}
      </div>
      {confirming?.kind === 'delete' && target !== undefined && (
        <ConfirmDialog
          title="Delete this artifact?"
          body={`Every kept version of ${quotedTitle(target.item)} is removed from ${many ? target.machineName : 'this machine'}. This cannot be undone.`}
          confirmLabel="Delete"
          onCancel={() => setConfirming(null)}
          onConfirm={() => remove(target)}
        />
      )}
      {confirming?.kind === 'unshare' && target !== undefined && (
        <ConfirmDialog
          title="Stop sharing this artifact?"
          body={`The link to ${quotedTitle(target.item)} stops working for everyone but you. Sharing it again needs a new approval.`}
          confirmLabel="Unshare"
          onCancel={() => setConfirming(null)}
          onConfirm={() => unshare(target)}
        />
      )}
    </section>
  );
}

function copyWith(toasts: ToastApi, text: string, word: string) {
  void writeText(text).then((ok) =>
    toasts.push(
      ok
        ? { title: `${word} copied` }
        : { title: `The ${word.toLowerCase()} could not be copied`, tone: 'warn' },
    ),
  );
}

/** The phone's Home row that opens the browser, with the count once a list came. */
export function ArtifactsHomeRow({ onOpen }: { onOpen: () => void }) {
  const catalog = useArtifactCatalog();
  if (catalog === null) return null;
  return (
    <button type="button" className="phone-home-row" onClick={onOpen}>
      <AppWindowGlyph size={18} />
      <span>Artifacts</span>
      {catalog.loaded && <span className="artifact-home-count">{catalog.rows.length}</span>}
    </button>
  );
}
