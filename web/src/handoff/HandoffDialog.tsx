// The handoff dialog: the session's handoff text, read from its daemon whenever a newer one is
// written, edited and saved, and continued in a new session. An edit is never overwritten by a
// newer text: a notice offers the new one instead. One save or continue at a time.

import { useEffect, useId, useRef, useState } from 'react';
import { errorText } from '../core/text';
import type { Tab, Workspace } from '../core/types/machineState';
import { useWatchNow } from '../babysit/watchClock';
import { DialogShell } from '../ui/kit/DialogShell';
import {
  canWriteHandoff,
  continueFromHandoff,
  handoffPane,
  handoffSizeLabel,
  handoffTextValid,
  readHandoff,
  saveHandoff,
  sessionHandoff,
  utf8Length,
  writeHandoff,
  writtenLabel,
  type SidebarHandoff,
} from './handoff';
import '../babysit/babysit.css';
import './handoff.css';

const nameOf = (tab: Tab) => (tab.name !== '' ? tab.name : 'Session');

/** The session holding a pane anywhere in the machine's workspaces. */
function sessionOfPane(
  workspaces: readonly Workspace[],
  paneId: string,
): { workspaceId: string; tab: Tab } | null {
  for (const w of workspaces)
    for (const tab of w.tabs)
      if (tab.panes.some((p) => p.id === paneId)) return { workspaceId: w.id, tab };
  return null;
}

export function HandoffDialog({
  tab,
  workspaceId,
  workspaces,
  handoff,
  canDrive,
  prompt,
  onOpenSession,
  onClose,
}: {
  tab: Tab;
  workspaceId: string;
  workspaces: readonly Workspace[];
  handoff: SidebarHandoff;
  canDrive: boolean;
  prompt: string;
  onOpenSession: (workspaceId: string, tabId: string) => void;
  onClose: () => void;
}) {
  const ids = useId();
  const pane = handoffPane(tab);
  const block = sessionHandoff(tab);
  const paneId = pane?.id ?? '';
  const state = block?.state;
  const key = state === 'ready' && pane !== null ? `${paneId}:${block?.written_at ?? 0}` : null;

  const [loaded, setLoaded] = useState<{ key: string; text: string } | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [edit, setEdit] = useState('');
  const [newer, setNewer] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [retries, setRetries] = useState(0);
  const inFlight = useRef(false);
  // The text of a save in flight: the tree echoes the save (a new `written_at`) and the read it
  // prompts can return before the save's own answer; that text is this dialog's, not a newer one.
  const saving = useRef<string | null>(null);
  const open = useRef(true);
  const latest = useRef({ paneId, edit, saved, request: handoff.request });
  useEffect(() => {
    latest.current = { paneId, edit, saved, request: handoff.request };
  });
  /** A text the daemon now holds; a read answered before the next draw already compares with it. */
  const keepSaved = (text: string) => {
    latest.current.saved = text;
    setSaved(text);
  };
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  const loadedKey = loaded?.key ?? null;
  useEffect(() => {
    if (key === null || key === loadedKey) return;
    let current = true;
    const forPane = latest.current.paneId;
    readHandoff(forPane, latest.current.request).then(
      ({ text }) => {
        if (!current || !open.current) return;
        setLoadError(null);
        const { edit: typed, saved: known } = latest.current;
        const untouched = known === null || typed === known;
        // Our own save read back leaves the editor as typed.
        const own = saving.current !== null && text === saving.current;
        if (!own && untouched) setEdit(text);
        else if (!own && text !== known) setNewer(text);
        keepSaved(text);
        setLoaded({ key, text });
      },
      (error: unknown) => {
        if (current && open.current)
          setLoadError(`Could not load the handoff: ${errorText(error)}`);
      },
    );
    // A newer key or the dialog closing drops this read's answer.
    return () => {
      current = false;
    };
  }, [key, loadedKey, retries]);

  const failed = state === 'failed';
  const now = useWatchNow(true, failed);
  const continued =
    block?.continued_in === undefined ? null : sessionOfPane(workspaces, block.continued_in);
  const dirty = saved !== null && edit !== saved;
  const valid = handoffTextValid(edit);
  const canSave = canDrive && dirty && valid && !busy && newer === null;
  const canContinue = canDrive && loaded !== null && !busy && newer === null && (!dirty || valid);

  const run = async (work: () => Promise<void>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    setActionError(null);
    try {
      await work();
    } finally {
      inFlight.current = false;
      if (open.current) setBusy(false);
    }
  };
  /** Saves a text; false after a refusal, which the dialog shows. */
  const store = async (forPane: string, text: string): Promise<boolean> => {
    saving.current = text;
    try {
      await saveHandoff(forPane, text, handoff.request);
      if (open.current) keepSaved(text);
      return true;
    } catch (error) {
      if (open.current) setActionError(`Could not save the handoff: ${errorText(error)}`);
      return false;
    } finally {
      saving.current = null;
    }
  };
  const save = () =>
    run(async () => {
      await store(paneId, edit);
    });
  const carryOn = () =>
    run(async () => {
      const forPane = paneId;
      if (dirty && !(await store(forPane, edit))) return;
      try {
        const made = await continueFromHandoff(forPane, undefined, handoff.request);
        if (!open.current || latest.current.paneId !== forPane) return;
        onClose();
        onOpenSession(workspaceId, made.tabId);
      } catch (error) {
        if (open.current)
          setActionError(`Could not continue from the handoff: ${errorText(error)}`);
      }
    });

  const close = () => {
    if (!inFlight.current) onClose();
  };
  const bytes = block?.bytes ?? (saved === null ? 0 : utf8Length(saved));

  return (
    <DialogShell
      title={`Handoff: ${nameOf(tab)}`}
      width="wide"
      scrim="above"
      closable
      onCancel={close}
      onScrimPress={close}
    >
      <div className="babysit-form handoff-form" data-testid="handoff-dialog">
        {continued !== null && (
          <p className="handoff-line">
            {`Continued in ${nameOf(continued.tab)} `}
            <button
              type="button"
              className="button"
              onClick={() => {
                onClose();
                onOpenSession(continued.workspaceId, continued.tab.id);
              }}
            >
              {`Open ${nameOf(continued.tab)}`}
            </button>
          </p>
        )}
        {state === 'writing' && <p className="handoff-line">Writing the handoff…</p>}
        {failed && <p className="handoff-line">The session could not write a handoff.</p>}
        {state === 'ready' && loaded === null && loadError === null && (
          <p className="handoff-line">Loading the handoff…</p>
        )}
        {loadError !== null && (
          <p className="babysit-error" role="alert">
            {loadError}
          </p>
        )}
        {newer !== null && (
          <div className="handoff-notice" role="group" aria-label="A newer handoff was written">
            <span>A newer handoff was written</span>
            <button
              type="button"
              className="button"
              onClick={() => {
                setEdit(newer);
                setNewer(null);
              }}
            >
              Use the new one
            </button>
            <button type="button" className="button" onClick={() => setNewer(null)}>
              Keep my edit
            </button>
          </div>
        )}
        {loaded !== null && (
          <>
            <label className="babysit-label" htmlFor={`${ids}-text`}>
              Handoff text
            </label>
            <textarea
              id={`${ids}-text`}
              className="field handoff-text"
              rows={12}
              readOnly={!canDrive}
              value={edit}
              onChange={(event) => {
                setEdit(event.target.value);
                setActionError(null);
              }}
            />
            <p className="babysit-hint">
              {`Written ${writtenLabel(block?.written_at ?? now, now)}, ${handoffSizeLabel(bytes)}`}
            </p>
            {block?.built_by === 'daemon' && (
              <p className="babysit-hint">Built by Tarvo from the transcript</p>
            )}
          </>
        )}
      </div>
      {actionError !== null && (
        <p className="babysit-error" role="alert">
          {actionError}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" aria-disabled={busy || undefined} onClick={close}>
          {loaded !== null && canDrive ? 'Cancel' : 'Close'}
        </button>
        {loadError !== null && (
          <button
            type="button"
            className="button"
            onClick={() => {
              setLoadError(null);
              setRetries((n) => n + 1);
            }}
          >
            Try again
          </button>
        )}
        {failed && canDrive && canWriteHandoff(tab, now) && (
          <button
            type="button"
            className="button"
            onClick={() => void writeHandoff(tab, prompt, handoff.request, handoff.noteError)}
          >
            Write again
          </button>
        )}
        {loaded !== null && canDrive && (
          <button type="button" className="button" disabled={!canSave} onClick={() => void save()}>
            Save
          </button>
        )}
        {loaded !== null && canDrive && (
          <button
            type="button"
            className="button button-primary"
            disabled={!canContinue}
            onClick={() => void carryOn()}
          >
            {continued !== null ? 'Continue again' : 'Continue in new session'}
          </button>
        )}
      </div>
    </DialogShell>
  );
}
