// "Or resume": the past conversations of the folder under the start sheet's first message, each
// with its Resume button, a filter once the list is long, and the lines that say why it is short.

import { useState, type KeyboardEvent } from 'react';
import {
  ASKING_LINE,
  CATALOG_FAILED,
  FILTER_LABEL,
  FILTER_THRESHOLD,
  filterResumeRows,
  NO_MATCHES,
  NOTHING_TO_RESUME,
  RESUME_LABEL,
  resumeMeta,
  RUNNING_REASON,
  TRUNCATED_LINE,
  type ResumeRow,
} from './resumeCatalog';
import type { AgentSessionsStatus } from './useAgentSessions';
import './resumeSection.css';

export interface ResumeSectionProps {
  rows: readonly ResumeRow[];
  status: AgentSessionsStatus;
  truncated: boolean;
  /** The row picked: its Resume button is the primary one. */
  pickedId?: string | null;
  /** The id of the missing-CLI notice while the vendor's CLI is missing. */
  missing?: string | null;
  onResume: (row: ResumeRow) => void;
}

export function ResumeSection(props: ResumeSectionProps) {
  const [query, setQuery] = useState('');
  const { rows, status } = props;
  if (status === 'idle' && rows.length === 0) return null;
  const shown = filterResumeRows(rows, query);
  const onFilterKey = (event: KeyboardEvent<HTMLInputElement>) => {
    // Escape clears a filter before it would close the sheet.
    if (event.key === 'Escape' && query !== '') {
      event.preventDefault();
      event.stopPropagation();
      setQuery('');
    }
  };
  return (
    <section className="resume-section" aria-label={RESUME_LABEL}>
      <h3 className="resume-heading">{RESUME_LABEL}</h3>
      {rows.length > FILTER_THRESHOLD && (
        <input
          className="dialog-input resume-filter"
          aria-label={FILTER_LABEL}
          placeholder="Filter"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={onFilterKey}
        />
      )}
      {shown.length > 0 && (
        <ul className="resume-rows">
          {shown.map((row) => {
            const primary = row.sessionId === props.pickedId;
            const missing = props.missing ?? null;
            return (
              <li key={row.sessionId} className="resume-row" data-session={row.sessionId}>
                <span className="resume-text">
                  <span className="resume-title">{row.title}</span>
                  <span className="resume-meta">{resumeMeta(row, false)}</span>
                </span>
                <code className="resume-id">{row.sessionId.slice(0, 8)}</code>
                <button
                  type="button"
                  className={primary ? 'button button-primary' : 'button'}
                  disabled={row.running}
                  aria-label={
                    row.running ? `Resume ${row.title}: ${RUNNING_REASON}` : `Resume ${row.title}`
                  }
                  aria-disabled={missing !== null || undefined}
                  aria-describedby={missing ?? undefined}
                  onClick={() => {
                    if (missing === null) props.onResume(row);
                  }}
                >
                  Resume
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {status === 'asking' && <p className="resume-line">{ASKING_LINE}</p>}
      {status === 'failed' && <p className="resume-line">{CATALOG_FAILED}</p>}
      {status === 'ready' && rows.length === 0 && (
        <p className="resume-line">{NOTHING_TO_RESUME}</p>
      )}
      {rows.length > 0 && shown.length === 0 && <p className="resume-line">{NO_MATCHES}</p>}
      {props.truncated && <p className="resume-line">{TRUNCATED_LINE}</p>}
    </section>
  );
}
