// The session detail sheet's files touched and its "Export transcript" menu: the two downloads and
// the incident summary copied to the clipboard, with a status line saying how the copy went.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { writeText } from '../../core/clipboard';
import type { FeedState } from '../feedState';
import { exportTranscript } from '../exportTranscript';
import { filesTouched, incidentSummary, type IncidentContext } from '../transcript';

export function HudFiles({
  rows,
  mark,
  onCopy,
}: {
  rows: FeedState['rows'];
  mark: string | null;
  onCopy: (key: string, text: string) => void;
}) {
  const files = useMemo(() => filesTouched({ rows }), [rows]);
  return (
    <section className="hud-block" aria-label="Files touched">
      <div className="hud-block-head">
        <h3 className="hud-heading">Files touched</h3>
        <span className="hud-muted">{files.length > 0 ? files.length : 'none'}</span>
      </div>
      {files.length === 0 ? (
        <p className="hud-muted">No files edited yet</p>
      ) : (
        <ul className="hud-items">
          {files.map((file) => (
            <li key={file.path}>
              <button
                type="button"
                className="hud-file"
                aria-label={`Copy ${file.path}`}
                title={`Copy ${file.path}`}
                onClick={() => onCopy(`file:${file.path}`, file.path)}
              >
                <span className="hud-item-name">{file.path}</span>
                {file.edits > 1 && <span className="hud-num">{file.edits} edits</span>}
              </button>
              {mark === `file:${file.path}` && <span className="hud-copied">copied</span>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export const SUMMARY_COPIED = 'incident summary copied';
export const SUMMARY_NOT_COPIED = 'could not copy the incident summary';

/** The footer's menu; `context` is read at the press, so its `now` is the press's. */
export function HudExportMenu({
  state,
  context,
}: {
  state: FeedState;
  context: () => IncidentContext;
}) {
  const [open, setOpen] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const wrap = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  useEffect(() => {
    if (!open) return;
    wrap.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const outside = (event: PointerEvent) => {
      if (!wrap.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [open]);

  const close = () => {
    setOpen(false);
    opener.current?.focus();
  };
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!open) return;
    if (event.key === 'Escape') {
      // The sheet closes on the next Escape, not this one.
      event.stopPropagation();
      close();
      return;
    }
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const items = [...(wrap.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const step = event.key === 'ArrowDown' ? 1 : -1;
    items[(at + step + items.length) % items.length]?.focus();
    event.preventDefault();
  };
  const copySummary = () => {
    close();
    let text: string;
    try {
      text = incidentSummary(state, context());
    } catch {
      setStatus(SUMMARY_NOT_COPIED);
      return;
    }
    void writeText(text)
      .catch(() => false)
      .then((done) => {
        if (alive.current) setStatus(done ? SUMMARY_COPIED : SUMMARY_NOT_COPIED);
      });
  };

  return (
    <div ref={wrap} className="hud-export" onKeyDown={onKey}>
      <button
        ref={opener}
        type="button"
        className="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        Export transcript
      </button>
      {open && (
        <div className="hud-export-menu" role="menu" aria-label="Export transcript">
          {(
            [
              ['Markdown', () => exportTranscript(state, 'markdown')],
              ['JSON', () => exportTranscript(state, 'json')],
            ] as const
          ).map(([label, run]) => (
            <button
              key={label}
              type="button"
              role="menuitem"
              className="hud-export-item"
              onClick={() => {
                close();
                run();
              }}
            >
              {label}
            </button>
          ))}
          <button type="button" role="menuitem" className="hud-export-item" onClick={copySummary}>
            Copy incident summary
          </button>
        </div>
      )}
      {status !== null && (
        <span className="hud-muted" role="status">
          {status}
        </span>
      )}
    </div>
  );
}
