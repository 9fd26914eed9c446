// The panes for one database read through one requester: the filtered tree and the group bar on
// the left, the entry or its editor on the right, the unlock while locked. The window keys them
// on the database and the requester, so a switch remounts them with nothing carried over.
import {
  type ReactNode,
  type RefObject,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
} from 'react';
import type { ControlRequester } from '../../core/controlRequester';
import { useKeePassBrowser } from '../../keepass/browser';
import { useKeePassEditing } from '../../keepass/editing';
import type { CopyReply, KeePassList } from '../../keepass/records';
import { NO_DATABASE_HERE, lockedOnLine } from '../../keepass/sources';
import { buildTree, filterTerms, groupKey, visibleRows, type TreeGroup } from '../../keepass/tree';
import { PluginUnlockDialog } from '../../plugin/PluginUnlockDialog';
import { ConfirmDialog } from '../kit/DialogShell';
import { CompactContext } from '../kit/layout';
import { useToasts } from '../kit/toast';
import { landClipboard, type ClipboardHoldFn } from '../palette/paletteTools';
import { EntryEditor } from './EntryEditor';
import { EntryPane } from './EntryPane';
import { EntryTree } from './EntryTree';
import { GroupBar } from './GroupBar';

export const COLLAPSE_ABOVE = 12;
export const NOT_CONNECTED = 'There is no connection to this machine.';
export const READING = 'Reading the database.';

export interface PanesHandle {
  guard: (run: () => void) => void;
  reload: () => void;
}

export interface KeePassPanesProps {
  request: ControlRequester | null;
  changed: unknown;
  hold: ClipboardHoldFn;
  remote: { file: string; name: string } | null;
  unlockTitle: string;
  unlockNote: string | null;
  entryNote: string | null;
  filterRef: RefObject<HTMLInputElement | null>;
  handleRef: RefObject<PanesHandle | null>;
  onList: (list: KeePassList) => void;
  /** Create SSH host for the shown entry; absent draws none. */
  sshTarget?: (entry: import('../../keepass/records').KeePassEntry) => ReactNode;
}

export function KeePassPanes(props: KeePassPanesProps) {
  const toasts = useToasts();
  const warn = useCallback(
    (message: string) => void toasts.push({ title: message, tone: 'warn' }),
    [toasts],
  );
  const browser = useKeePassBrowser(props.request, props.changed, warn);
  const editing = useKeePassEditing(browser, warn);
  const compact = useContext(CompactContext);
  const [filter, setFilter] = useState('');
  const [toggled, setToggled] = useState<ReadonlySet<string>>(new Set());
  const [shutWhileFiltering, setShut] = useState<ReadonlySet<string>>(new Set());
  const [unlocking, setUnlocking] = useState(false);
  const unlockButton = useRef<HTMLButtonElement>(null);
  const { list } = browser;
  const { onList, handleRef, filterRef, unlockTitle, unlockNote, remote, entryNote, sshTarget } =
    props;

  // Reported once per list answered, whatever the parent hands as the callback.
  const report = useRef(onList);
  useEffect(() => {
    report.current = onList;
  });
  useEffect(() => {
    if (list !== null) report.current(list);
  }, [list]);
  useEffect(() => {
    handleRef.current = { guard: editing.guard, reload: editing.reload };
  });

  const terms = filterTerms(filter);
  const filtering = terms.length > 0;
  const tree = list === null ? { groups: [], entries: [] } : buildTree(list.groups, list.entries);
  const many = (list?.entries.length ?? 0) > COLLAPSE_ABOVE;
  const isExpanded = (g: TreeGroup) => {
    if (filtering) return !shutWhileFiltering.has(g.key);
    const byDefault = !many || g.path.length === 1;
    return toggled.has(g.key) ? !byDefault : byDefault;
  };

  // The selected entry is always in sight: its shut ancestors open when it or its group moves.
  const selectedRow = list?.entries.find((e) => e.id === browser.selected);
  const selectedGroup = selectedRow === undefined ? null : groupKey(selectedRow.group);
  useEffect(() => {
    if (selectedRow === undefined || filtering) return;
    const path = selectedRow.group;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the selection moved
    setToggled((t) => {
      const next = new Set(t);
      let changed = false;
      for (let i = 1; i <= path.length; i += 1) {
        const key = groupKey(path.slice(0, i));
        const byDefault = !many || i === 1;
        const open = next.has(key) ? !byDefault : byDefault;
        if (!open) {
          if (next.has(key)) next.delete(key);
          else next.add(key);
          changed = true;
        }
      }
      return changed ? next : t;
    });
  }, [browser.selected, selectedGroup]); // eslint-disable-line react-hooks/exhaustive-deps

  const toggle = (key: string) => {
    const path = JSON.parse(key) as string[];
    editing.setGroup(path);
    if (filtering)
      setShut((s) => {
        const next = new Set(s);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      });
    else
      setToggled((t) => {
        const next = new Set(t);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      });
  };

  // The focus follows the state: Unlock while locked, the filter once open.
  const state = list === null ? 'none' : list.missing ? 'missing' : list.locked ? 'locked' : 'open';
  useEffect(() => {
    if (state === 'locked') unlockButton.current?.focus();
    else if (state === 'open') filterRef.current?.focus();
  }, [state]); // eslint-disable-line react-hooks/exhaustive-deps

  const onCopied = (reply: CopyReply) =>
    landClipboard(reply, {
      hold: props.hold,
      toast: (toast) => void toasts.push(toast),
    });

  const rows = visibleRows(tree, { terms, isExpanded });
  const draftOpen = editing.editor.session !== null;
  const writing = editing.writes.writing;

  let body: ReactNode;
  if (!browser.connected) body = <p className="kp-empty">{NOT_CONNECTED}</p>;
  else if (list === null)
    body = <p className="kp-empty">{browser.loading ? READING : (browser.error ?? READING)}</p>;
  else if (list.missing) body = <p className="kp-empty">{NO_DATABASE_HERE}</p>;
  else if (list.locked)
    body = (
      <div className="kp-locked">
        <p>
          {remote === null
            ? 'The KeePass database is locked.'
            : lockedOnLine(remote.file, remote.name)}
        </p>
        {list.reason !== undefined && (
          <p className="kp-note" role="alert">
            {list.reason}
          </p>
        )}
        <button
          ref={unlockButton}
          type="button"
          className="button button-primary"
          onClick={() => setUnlocking(true)}
        >
          Unlock
        </button>
      </div>
    );
  else {
    const showList = !compact || (browser.selected === null && !draftOpen);
    const entry = browser.entry;
    const right = draftOpen ? (
      <EntryEditor
        editor={editing.editor}
        api={browser.api}
        groups={list.groups}
        writing={writing}
        onSave={() => void editing.save()}
        onCancel={editing.cancel}
        onReload={editing.reload}
        {...(compact
          ? { onBack: () => editing.guard(() => (editing.cancel(), browser.select(null))) }
          : {})}
      />
    ) : entry !== null && browser.api !== null ? (
      <EntryPane
        key={`${entry.id}|${browser.maskGeneration}`}
        entry={entry}
        api={browser.api}
        onLocked={browser.refresh}
        onCopied={onCopied}
        {...(compact ? { onBack: () => browser.select(null) } : {})}
        note={entryNote}
        create={sshTarget?.(entry) ?? null}
        actions={
          <>
            <button type="button" className="button" disabled={writing} onClick={editing.edit}>
              Edit
            </button>
            <button
              type="button"
              className="button button-danger"
              disabled={writing}
              onClick={editing.deleteEntry}
            >
              Delete
            </button>
          </>
        }
      />
    ) : (
      <div className="kp-placeholder">
        {compact && browser.selected !== null && (
          <button type="button" className="button" onClick={() => browser.select(null)}>
            Entries
          </button>
        )}
        {browser.entryError !== null ? (
          <p className="kp-empty" role="alert">
            {browser.entryError}
          </p>
        ) : (
          <p className="kp-empty">
            {browser.selected === null ? 'Pick an entry to see it.' : READING}
          </p>
        )}
      </div>
    );
    body = (
      <div
        className="kp-panes"
        data-compact={compact || undefined}
        aria-busy={writing || undefined}
      >
        {showList && (
          <div className="kp-list">
            <input
              ref={filterRef}
              className="field kp-filter"
              type="search"
              aria-label="Filter by title, user name or group"
              placeholder="Filter by title, user name or group"
              value={filter}
              onChange={(e) => {
                setFilter(e.target.value);
                setShut(new Set());
              }}
            />
            <div className="kp-scroll">
              {rows.length > 0 ? (
                <EntryTree
                  rows={rows}
                  selected={browser.selected}
                  onSelect={editing.select}
                  onToggle={toggle}
                />
              ) : (
                <p className="kp-empty">
                  {filtering ? 'No entry matches.' : 'The database holds no entries.'}
                </p>
              )}
              {list.more > 0 && (
                <p className="kp-muted">
                  {list.more === 1
                    ? '1 more entry is not listed.'
                    : `${list.more} more entries are not listed.`}
                </p>
              )}
            </div>
            {editing.group !== null && (
              <GroupBar
                group={editing.group}
                writing={writing}
                editing={draftOpen}
                onNewEntry={editing.newEntry}
                onCreate={editing.createGroup}
                onRename={editing.renameGroup}
                onDelete={editing.deleteGroup}
              />
            )}
          </div>
        )}
        {(!compact || !showList) && <div className="kp-detail">{right}</div>}
      </div>
    );
  }

  return (
    <>
      {browser.error !== null && list !== null && (
        <p className="kp-note" role="alert">
          {browser.error}
        </p>
      )}
      {editing.refusal !== null && list !== null && !list.locked && (
        <div className="kp-banner" role="alert">
          <span>{editing.refusal.message}</span>
          {editing.refusal.conflict && (
            <button type="button" className="button" disabled={writing} onClick={editing.reload}>
              Reload
            </button>
          )}
        </div>
      )}
      {body}
      {unlocking && list !== null && list.locked && (
        <PluginUnlockDialog
          title={unlockTitle}
          unlock={async (inputs) => {
            const outcome = await browser.unlock(inputs);
            if (outcome.kind === 'done') setUnlocking(false);
            return outcome;
          }}
          stacked
          {...(unlockNote === null ? {} : { note: unlockNote })}
          onCancel={() => setUnlocking(false)}
        />
      )}
      {editing.question !== null && (
        <ConfirmDialog
          title={editing.question.title}
          body={editing.question.body}
          confirmLabel={editing.question.confirm}
          cancelLabel={editing.question.cancel}
          onCancel={() => editing.answer(false)}
          onConfirm={() => editing.answer(true)}
        />
      )}
    </>
  );
}
