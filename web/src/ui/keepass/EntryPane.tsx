// One entry read-only, with reveal and copy per field. A revealed value lives only in this pane's
// state: it goes after 30 seconds, when a one-time code runs out, on Hide, and when the pane
// unmounts (the window keys it on the entry and the mask generation).
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { relativeAge } from '../../core/text';
import { isLockedError, type KeePassApi } from '../../keepass/api';
import { TOTP_FIELD, type CopyReply, type KeePassEntry } from '../../keepass/records';
import { useNow } from '../../hooks/useNow';

export const MASK = '••••••••';
export const REVEAL_MS = 30_000;

interface Shown {
  value: string;
  until?: number;
  /** The seconds the code had when it arrived: the clock drawn may be older than the answer. */
  validFor?: number;
}

export interface EntryPaneProps {
  entry: KeePassEntry;
  api: KeePassApi;
  onLocked: () => void;
  onCopied: (reply: CopyReply) => void;
  onBack?: () => void;
  actions: ReactNode;
  note: string | null;
  create: ReactNode;
}

interface Row {
  key: string;
  label: string;
  protected: boolean;
  value?: string;
}

const wallClock = () => Date.now();

export function secondsLeft(until: number, now: number): number {
  return Math.max(0, Math.ceil((until - now) / 1000));
}

export function EntryPane(props: EntryPaneProps) {
  const { entry, api } = props;
  const [shown, setShown] = useState<Record<string, Shown>>({});
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [refusal, setRefusal] = useState<string | null>(null);
  const timers = useRef(new Map<string, number>());
  const alive = useRef(true);
  const ticking = Object.values(shown).some((s) => s.until !== undefined);
  const now = useNow(ticking);
  useEffect(() => {
    alive.current = true;
    const all = timers.current;
    return () => {
      alive.current = false;
      for (const t of all.values()) window.clearTimeout(t);
      all.clear();
    };
  }, []);

  const hide = (key: string) => {
    const t = timers.current.get(key);
    if (t !== undefined) window.clearTimeout(t);
    timers.current.delete(key);
    setShown((s) => {
      const next = { ...s };
      delete next[key];
      return next;
    });
  };

  const pending = (key: string, on: boolean) =>
    setBusy((b) => {
      const next = new Set(b);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  const refused = (error: unknown) => {
    setRefusal(error instanceof Error ? error.message : String(error));
    if (isLockedError(error)) props.onLocked();
  };

  const reveal = async (key: string) => {
    pending(key, true);
    setRefusal(null);
    try {
      const reply = await api.reveal(entry.id, key);
      if (!alive.current) return;
      const codeMs = reply.valid_for === undefined ? Infinity : reply.valid_for * 1000;
      const ms = Math.min(REVEAL_MS, codeMs);
      const until = reply.valid_for === undefined ? undefined : wallClock() + codeMs;
      setShown((s) => ({
        ...s,
        [key]:
          until === undefined
            ? { value: reply.value }
            : { value: reply.value, until, validFor: reply.valid_for ?? 0 },
      }));
      const old = timers.current.get(key);
      if (old !== undefined) window.clearTimeout(old);
      timers.current.set(
        key,
        window.setTimeout(() => hide(key), ms),
      );
    } catch (error) {
      if (alive.current) refused(error);
    } finally {
      if (alive.current) pending(key, false);
    }
  };

  const copy = async (key: string) => {
    pending(key, true);
    setRefusal(null);
    try {
      const reply = await api.copy(entry.id, key);
      if (alive.current) props.onCopied(reply);
    } catch (error) {
      if (alive.current) refused(error);
    } finally {
      if (alive.current) pending(key, false);
    }
  };

  const rows: Row[] = entry.fields.map((f) => ({ ...f }));
  if (entry.totp !== undefined)
    rows.push({ key: TOTP_FIELD, label: 'One-time code', protected: true });
  const modified = entry.modified === undefined ? NaN : Date.parse(entry.modified);
  const title = entry.title === '' ? 'Untitled entry' : entry.title;

  return (
    <section className="kp-entry-pane" aria-label={title}>
      <header className="kp-pane-head">
        {props.onBack !== undefined && (
          <button type="button" className="button" onClick={props.onBack}>
            Entries
          </button>
        )}
        <h3 className="kp-pane-title">{title}</h3>
        <span className="kp-pane-actions">{props.actions}</span>
      </header>
      <p className="kp-muted">
        {entry.group.join(' / ')}
        {Number.isFinite(modified) && ` · Modified ${relativeAge(modified, now)}`}
      </p>
      {props.note !== null && <p className="kp-note">{props.note}</p>}
      <p className="kp-refusal" role="alert">
        {refusal ?? ''}
      </p>
      {props.create}
      <dl className="kp-fields">
        {rows.map((row) => {
          const seen = shown[row.key];
          const waiting = busy.has(row.key);
          const value = row.protected ? (seen?.value ?? MASK) : (row.value ?? '');
          return (
            <div key={row.key} className="kp-field">
              <dt className="kp-term">{row.label}</dt>
              <dd className="kp-value">
                {row.key === 'Notes' && !row.protected ? (
                  <div className="kp-notes" tabIndex={0} role="region" aria-label={row.label}>
                    {value}
                  </div>
                ) : (
                  <span
                    className="kp-text"
                    data-masked={(row.protected && seen === undefined) || undefined}
                  >
                    {value}
                  </span>
                )}
                {seen?.until !== undefined && (
                  <span className="kp-countdown">{`${Math.min(Math.ceil(seen.validFor ?? 0), secondsLeft(seen.until, now))} s`}</span>
                )}
                <span className="kp-field-actions">
                  {row.protected && (
                    <button
                      type="button"
                      className="button"
                      disabled={waiting}
                      onClick={() => (seen === undefined ? void reveal(row.key) : hide(row.key))}
                    >
                      {seen === undefined ? `Reveal ${row.label}` : `Hide ${row.label}`}
                    </button>
                  )}
                  <button
                    type="button"
                    className="button"
                    disabled={waiting}
                    onClick={() => void copy(row.key)}
                  >
                    {`Copy ${row.label}`}
                  </button>
                </span>
              </dd>
            </div>
          );
        })}
      </dl>
    </section>
  );
}
