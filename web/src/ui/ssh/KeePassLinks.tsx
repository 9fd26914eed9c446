// KeePass links on an SSH host: the key button that makes a link, the chip a linked field shows
// instead of its box, the entry and field picker, and the KeePass unlock reached from the editor.
// The daemon reads a linked value right before it dials; nothing here ever reads or shows one.
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import {
  databaseInfoApi,
  keepassApi,
  unlockRound,
  type KeePassApi,
  type KeePassEntry,
  type KeePassList,
} from '../../keepass/api';
import { chipText, chipTitle, fieldChoices, type FieldChoice } from '../../keepass/links';
import { buildTree, filterTerms, visibleRows, type TreeGroup } from '../../keepass/tree';
import type { HostDraft } from '../../ssh/hostRecords';
import { pickedRef, type KeePassRef, type RefField } from '../../ssh/keepassRefs';
import type { UnlockOutcome } from '../../ssh/unlock';
import { PluginUnlockDialog } from '../../plugin/PluginUnlockDialog';
import { DialogShell } from '../kit/DialogShell';
import { KeyGlyph } from '../kit/glyphs';
import { EntryTree } from '../keepass/EntryTree';
import '../keepass/keepass.css';

export const UNLOCK_KEEPASS = 'Unlock KeePass';
export const READING_KEEPASS = 'Reading KeePass…';
export const NO_DATABASE = 'There is no KeePass database on this machine.';
export const PICKER_LOCKED = 'KeePass is locked on this machine. Unlock it to pick an entry.';
export const NO_FIELD = 'This entry has no field to take a value from.';
export const BACK_TO_ENTRIES = 'Back to entries';

/** What the editor needs to offer links; null where the daemon takes no references. */
export interface KeePassLinking {
  /** KeePass is locked here, so a linked field cannot be read until it is unlocked. */
  locked: boolean;
  pick: (field: RefField) => void;
  unlock: () => void;
}

/** The word a host field goes by in the link controls. */
export function refTerm(field: RefField, auth: string): string {
  if (field === 'secret') return auth === 'key' ? 'Key passphrase' : 'Password';
  return field === 'host' ? 'Host' : field === 'port' ? 'Port' : 'User';
}

const NO_CONNECTION: UnlockOutcome = {
  kind: 'error',
  error: { code: 'internal', message: 'no connection' },
};

export function useKeePassLinking(
  request: ControlRequester | null,
  enabled: boolean,
  draft: HostDraft,
  change: (draft: HostDraft) => void,
): { linking: KeePassLinking | null; dialogs: ReactNode } {
  const [locked, setLocked] = useState(false);
  const [picking, setPicking] = useState<RefField | null>(null);
  const [unlocking, setUnlocking] = useState(false);
  // Bumped after an unlock, so an open picker reads the list again.
  const [pickerGen, setPickerGen] = useState(0);
  const [readRound, setReadRound] = useState(0);
  const on = enabled && request !== null;

  useEffect(() => {
    if (!on || request === null) return undefined;
    let live = true;
    // A read that fails counts as unlocked: the chip then claims nothing it does not know.
    databaseInfoApi(request)
      .info()
      .then(
        (info) => live && setLocked(info.state === 'locked'),
        () => live && setLocked(false),
      );
    return () => {
      live = false;
    };
  }, [on, request, readRound]);

  const pick = useCallback((field: RefField) => setPicking(field), []);
  const unlock = useCallback(() => setUnlocking(true), []);
  const api = useMemo(() => (request === null ? null : keepassApi(request)), [request]);
  if (!on) return { linking: null, dialogs: null };

  const dialogs = (
    <>
      {picking !== null && api !== null && (
        <KeePassFieldPicker
          key={pickerGen}
          api={api}
          target={picking}
          term={refTerm(picking, draft.auth)}
          onCancel={() => setPicking(null)}
          onUnlock={unlock}
          onPick={(entry, choice) => {
            setPicking(null);
            const title = entry.title.trim() === '' ? entry.id : entry.title.trim();
            change({
              ...draft,
              tags: [...draft.tags],
              forwards: [...draft.forwards],
              keepass_refs: {
                ...draft.keepass_refs,
                [picking]: pickedRef({ id: entry.id, title }, choice.field),
              },
            });
          }}
        />
      )}
      {unlocking && (
        <PluginUnlockDialog
          title="KeePass"
          stacked
          unlock={async (inputs) => {
            if (request === null) return NO_CONNECTION;
            const outcome = await unlockRound(request, inputs);
            if (outcome.kind === 'done') {
              setUnlocking(false);
              setReadRound((r) => r + 1);
              setPickerGen((g) => g + 1);
            }
            return outcome;
          }}
          onCancel={() => setUnlocking(false)}
        />
      )}
    </>
  );
  return { linking: { locked, pick, unlock }, dialogs };
}

export function KeePassKeyButton(props: { term: string; disabled: boolean; onPick: () => void }) {
  const label = `Take ${props.term} from KeePass`;
  return (
    <button
      type="button"
      className="button host-key-button"
      aria-label={label}
      title={label}
      disabled={props.disabled}
      onClick={props.onPick}
    >
      <KeyGlyph />
    </button>
  );
}

/** A linked field: the entry and field it follows, never the value. */
export function KeePassRefRow(props: {
  id: string;
  term: string;
  value: KeePassRef;
  error: string | null;
  disabled: boolean;
  locked: boolean;
  onUnlink: () => void;
  onUnlock: () => void;
}) {
  const unlink = `Type ${props.term} instead`;
  return (
    <div className="host-ref">
      <div className="host-ref-row">
        <span
          id={props.id}
          className="host-ref-chip"
          title={chipTitle(props.value)}
          aria-invalid={props.error !== null || undefined}
        >
          <KeyGlyph />
          <span className="host-ref-text">{chipText(props.value)}</span>
          {props.locked && <span className="host-ref-locked">locked</span>}
        </span>
        <button
          type="button"
          className="button"
          aria-label={unlink}
          title={unlink}
          disabled={props.disabled}
          onClick={props.onUnlink}
        >
          Type instead
        </button>
        {props.locked && (
          <button
            type="button"
            className="button"
            disabled={props.disabled}
            onClick={props.onUnlock}
          >
            {UNLOCK_KEEPASS}
          </button>
        )}
      </div>
      {props.error !== null && <p className="host-field-error">{props.error}</p>}
    </div>
  );
}

type ListState =
  { kind: 'reading' } | { kind: 'failed'; message: string } | { kind: 'read'; list: KeePassList };

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function KeePassFieldPicker(props: {
  api: KeePassApi;
  target: RefField;
  term: string;
  onPick: (entry: KeePassEntry, choice: FieldChoice) => void;
  onCancel: () => void;
  onUnlock: () => void;
}) {
  const { api } = props;
  const [state, setState] = useState<ListState>({ kind: 'reading' });
  const [filter, setFilter] = useState('');
  const [shut, setShut] = useState<ReadonlySet<string>>(new Set());
  const [entry, setEntry] = useState<KeePassEntry | null>(null);
  const [getError, setGetError] = useState<string | null>(null);
  const filterBox = useRef<HTMLInputElement>(null);
  const reading = useRef<string | null>(null);

  useEffect(() => {
    let live = true;
    api.list().then(
      (list) => live && setState({ kind: 'read', list }),
      (error: unknown) => live && setState({ kind: 'failed', message: messageOf(error) }),
    );
    return () => {
      live = false;
    };
  }, [api]);

  const choose = (id: string) => {
    reading.current = id;
    setGetError(null);
    api.get(id).then(
      (got) => {
        if (reading.current === id) setEntry(got);
      },
      (error: unknown) => {
        if (reading.current === id) setGetError(messageOf(error));
      },
    );
  };

  let body: ReactNode;
  if (state.kind === 'reading') body = <p className="host-note">{READING_KEEPASS}</p>;
  else if (state.kind === 'failed')
    body = (
      <p className="host-field-error" role="alert">
        {state.message}
      </p>
    );
  else if (state.list.missing) body = <p className="host-note">{NO_DATABASE}</p>;
  else if (state.list.locked)
    body = (
      <div className="host-picker-step">
        <p className="host-note">{PICKER_LOCKED}</p>
        <div>
          <button type="button" className="button button-primary" onClick={props.onUnlock}>
            {UNLOCK_KEEPASS}
          </button>
        </div>
      </div>
    );
  else if (entry !== null) {
    const choices = fieldChoices(entry, props.target);
    const title = entry.title.trim() === '' ? entry.id : entry.title;
    body = (
      <div className="host-picker-step">
        <p className="host-picker-question">{`Which field of ${title}?`}</p>
        {choices.length === 0 ? (
          <p className="host-note">{NO_FIELD}</p>
        ) : (
          <div className="host-picker-fields">
            {choices.map((choice) => (
              <button
                key={choice.field}
                type="button"
                className="button"
                onClick={() => props.onPick(entry, choice)}
              >
                {choice.label}
              </button>
            ))}
          </div>
        )}
        <div>
          <button
            type="button"
            className="button"
            onClick={() => {
              reading.current = null;
              setEntry(null);
            }}
          >
            {BACK_TO_ENTRIES}
          </button>
        </div>
      </div>
    );
  } else {
    const terms = filterTerms(filter);
    const tree = buildTree(state.list.groups, state.list.entries);
    // Every group open; one shut by hand stays shut, and all open while filtering.
    const isExpanded = (g: TreeGroup) => terms.length > 0 || !shut.has(g.key);
    const rows = visibleRows(tree, { terms, isExpanded });
    body = (
      <div className="host-picker-step">
        <input
          ref={filterBox}
          className="field host-input"
          type="search"
          aria-label="Filter entries"
          placeholder="Filter entries"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        <div className="host-picker-tree">
          {rows.length > 0 ? (
            <EntryTree
              rows={rows}
              selected={null}
              onSelect={choose}
              onToggle={(key) => {
                if (terms.length > 0) return;
                setShut((s) => {
                  const next = new Set(s);
                  if (next.has(key)) next.delete(key);
                  else next.add(key);
                  return next;
                });
              }}
            />
          ) : (
            <p className="host-note">
              {terms.length > 0 ? 'No entry matches.' : 'The database holds no entries.'}
            </p>
          )}
        </div>
        {getError !== null && (
          <p className="host-field-error" role="alert">
            {getError}
          </p>
        )}
      </div>
    );
  }
  return (
    <DialogShell
      title={`Take ${props.term} from KeePass`}
      scrim="above"
      closable
      focusRef={filterBox}
      onCancel={props.onCancel}
    >
      <div className="host-picker">{body}</div>
    </DialogShell>
  );
}
