// The feed's execution rows: a run of tool calls folded into one step group, a tool call with its
// input and output, the thinking line, the loaded-skill line, a vendor retry's live status and the
// intro warnings above the feed. Each keeps its own open state as view state, so a new event never
// closes what the reader opened.

import { ArtifactResult } from './artifacts/ArtifactResult';
import { useEffect, useState, type ReactNode } from 'react';
import { useOpenState } from './openStates';
import {
  Brain,
  Check,
  ChevronDown,
  ChevronRight,
  Cross,
  Sparkle,
  Spinner,
  Warning,
} from '../ui/kit/glyphs';
import type {
  FeedRow,
  RetryRow,
  SessionInfo,
  SkillRow as SkillRowData,
  ThinkingRow as ThinkingRowData,
  ToolRowData,
} from './feedState';
import { RETRY_NOTICE_LIMIT } from './folds';
import {
  groupStatus,
  introLines,
  retryAttemptsLabel,
  retryNextLabel,
  retryTimestamp,
  retryTitle,
  isSettledStep,
  stepCountLabel,
  stepOutcome,
  thinkingLabel,
  toolMark,
  verbLine,
  type GroupStatus,
  type ToolMark,
} from './feedItems';
import { InlineImages } from './imageViews';
import { MarkdownText } from './markdownView';
import { fullClockLabel, spanLabel, stepStampLabel, stepSummary } from './timeLabels';

function Caret({ open }: { open: boolean }) {
  return open ? <ChevronDown size={14} /> : <ChevronRight size={14} />;
}

/** The outcome mark: a spinner while running, a cross for a failure, else a check. */
export function OutcomeMark({ mark }: { mark: ToolMark | GroupStatus }) {
  if (mark === 'running')
    return (
      <span className="agent-mark" data-mark="running" role="img" aria-label="running">
        <Spinner size={14} />
      </span>
    );
  if (mark === 'failed')
    return (
      <span className="agent-mark" data-mark="failed" role="img" aria-label="failed">
        <Cross size={14} />
      </span>
    );
  return (
    <span className="agent-mark" data-mark="ok" role="img" aria-label="ok">
      <Check size={14} />
    </span>
  );
}

const OUTPUT_CAP_NOTE = '… output truncated at 64 KiB';
const PILL: Record<string, string> = { bad: 'refused', waiting: 'queued', success: 'sent' };

function ToolBody({ row }: { row: ToolRowData }) {
  const outcome = stepOutcome(row);
  return (
    <>
      {outcome !== null && (
        <p className="agent-tool-outcome" data-tone={outcome.tone} role="status">
          <span className="agent-pill" data-tone={outcome.tone}>
            {PILL[outcome.tone] ?? 'sent'}
          </span>{' '}
          {outcome.headline}
          {outcome.detail !== undefined && outcome.detail !== '' ? ` ${outcome.detail}` : ''}
        </p>
      )}
      <InlineImages images={row.images} />
    </>
  );
}

function ToolDetail({ row }: { row: ToolRowData }) {
  const output = !row.done
    ? 'running'
    : row.output !== undefined && row.output !== ''
      ? row.output
      : '(no output)';
  return (
    <div className="agent-tool-detail">
      <p className="agent-tool-label">Input</p>
      <pre className="agent-tool-pre">{JSON.stringify(row.input, null, 2)}</pre>
      <p className="agent-tool-label">Output</p>
      <pre className="agent-tool-pre">
        {output}
        {row.truncated === true ? `\n${OUTPUT_CAP_NOTE}` : ''}
      </pre>
    </div>
  );
}

/** A tool call: a standing card, or with `step` a line of a group's step log. Closed by default. */
export function ToolRow({
  row,
  step = false,
  today,
}: {
  row: ToolRowData;
  step?: boolean;
  today: string;
}) {
  const [open, setOpen] = useOpenState(`${row.id}:open`, false);
  const mark = toolMark(row);
  return (
    <div
      className={step ? 'agent-step' : 'agent-tool-card'}
      data-history-row={step ? row.id : undefined}
      data-call={row.callId}
      data-state={mark}
    >
      <button
        type="button"
        className="agent-tool-head"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Caret open={open} />
        {step && (
          <span className="agent-step-time" title={fullClockLabel(row.at)}>
            {stepStampLabel(row.at, today)}
          </span>
        )}
        <code className="agent-tool-name">{row.name}</code>
        <span className="agent-tool-target" title={row.summary}>
          {step ? stepSummary(row) : row.summary}
        </span>
        {!(step && isSettledStep(row)) && <OutcomeMark mark={mark} />}
      </button>
      <ToolBody row={row} />
      {open && <ToolDetail row={row} />}
      <ArtifactResult row={row} />
    </div>
  );
}

/** A run of tool calls under one header; open by default unless the caller controls it. */
export function StepGroup({
  rows,
  label,
  children,
  today,
  open: controlled,
  onOpenChange,
  stateKey,
}: {
  rows: readonly ToolRowData[];
  label?: string;
  children?: ReactNode;
  today: string;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** The key its open state is kept under while the group is not drawn. */
  stateKey?: string;
}) {
  const [own, setOwn] = useOpenState(stateKey, true);
  const open = controlled ?? own;
  const setOpen = (next: boolean) => {
    if (controlled === undefined) setOwn(next);
    onOpenChange?.(next);
  };
  const status = groupStatus(rows);
  const verbs = label === undefined ? verbLine(rows) : null;
  const first = rows[0];
  const last = rows.at(-1);
  const span =
    first !== undefined && last !== undefined && last.at > first.at
      ? spanLabel(last.at - first.at)
      : '';
  const single = rows.length === 1 && label === undefined ? rows[0]!.name : undefined;
  return (
    <div className="agent-steps" data-status={status} data-count={rows.length}>
      <button
        type="button"
        className="agent-steps-head"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Caret open={open} />
        <span className="agent-steps-count" title={single}>
          {label ?? stepCountLabel(rows)}
        </span>
        {verbs !== null && (
          <span className="agent-steps-verbs" title={verbs.title}>
            {verbs.text}
          </span>
        )}
        {rows.length > 0 && (
          <span className="agent-steps-outcome">
            <OutcomeMark mark={status} />
            {status !== 'running' && span !== '' && (
              <span className="agent-steps-span">{span}</span>
            )}
          </span>
        )}
      </button>
      {open
        ? (children ?? (
            <div className="agent-step-log">
              {rows.map((row) => (
                <ToolRow key={row.id} row={row} step today={today} />
              ))}
            </div>
          ))
        : rows.map((row) =>
            row.images !== undefined && row.images.length > 0 ? (
              <InlineImages key={row.id} images={row.images} />
            ) : null,
          )}
    </div>
  );
}

/** The thinking line; with reasoning text it opens to show it. */
export function ThinkingRow({ row, next }: { row: ThinkingRowData; next?: FeedRow }) {
  const [open, setOpen] = useOpenState(`${row.id}:open`, false);
  const label = thinkingLabel(row, next);
  const text = row.text ?? '';
  if (text === '') {
    return (
      <p className="agent-line" data-kind="thinking">
        <Brain size={14} /> {label}
      </p>
    );
  }
  return (
    <div className="agent-line-box" data-kind="thinking">
      <button
        type="button"
        className="agent-line"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Brain size={14} /> {label}
      </button>
      {open && <p className="agent-reasoning">{text}</p>}
    </div>
  );
}

/** "Skill: " and its name; open, the skill's text as Markdown. */
export function SkillRow({ row }: { row: SkillRowData }) {
  const [open, setOpen] = useOpenState(`${row.id}:open`, false);
  return (
    <div className="agent-line-box" data-kind="skill">
      <button
        type="button"
        className="agent-line"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Sparkle size={14} /> Skill: {row.name}
      </button>
      {open && (
        <div className="agent-reasoning">
          <MarkdownText text={row.text} matcher={null} />
          {row.truncated === true && <p className="agent-meta">… skill text truncated</p>}
        </div>
      )}
    </div>
  );
}

/** The wall clock, read again every second while `running`. */
function useSecondClock(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return undefined;
    const tick = () => setNow(Date.now());
    const first = window.setTimeout(tick, 0);
    const timer = window.setInterval(tick, 1000);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(timer);
    };
  }, [running]);
  return now;
}

function RetryMark({ status }: { status: string }) {
  if (status === 'recovered') return <Check size={14} />;
  if (status === 'failed' || status === 'exhausted') return <Cross size={14} />;
  return <Warning size={14} />;
}

/** A vendor retry as it stands: its title, attempts, first time, the next retry and the notices. */
export function RetryStatusRow({ row, now: fixedNow }: { row: RetryRow; now?: number }) {
  const [open, setOpen] = useOpenState(`${row.id}:open`, false);
  const snap = row.snapshot;
  const waiting = snap.retry_status === 'waiting';
  const counting = waiting && snap.retry_next_at !== undefined && fixedNow === undefined;
  const clock = useSecondClock(counting);
  const now = fixedNow ?? clock;
  const first =
    snap.retry_first_attempt_at !== undefined
      ? `First attempt ${retryTimestamp(snap.retry_first_attempt_at)}`
      : `First seen ${retryTimestamp(snap.retry_first_seen_at)}`;
  return (
    <div className="agent-retry" data-kind="retry" data-status={snap.retry_status}>
      <p className="agent-retry-head">
        <span className="agent-retry-mark">
          <RetryMark status={snap.retry_status} />
        </span>
        <span className="agent-retry-title" role="status" aria-live="polite" aria-atomic="true">
          {retryTitle(row)}
        </span>
      </p>
      <p className="agent-meta">{retryAttemptsLabel(row)}</p>
      <p className="agent-meta">{first}</p>
      {waiting && (
        <p className="agent-meta" data-retry-next="">
          {retryNextLabel(snap.retry_next_at, now)}
        </p>
      )}
      <button
        type="button"
        className="agent-retry-details"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Caret open={open} /> Details
      </button>
      {open && (
        <div className="agent-retry-body">
          <p>{snap.message}</p>
          {row.notices.length > 0 && (
            <ul className="agent-retry-notices">
              {row.notices.map((notice, i) => (
                <li key={i}>
                  <span className="agent-meta">{retryTimestamp(notice.at)}</span> {notice.message}
                </li>
              ))}
            </ul>
          )}
          {row.notices.length === RETRY_NOTICE_LIMIT && (
            <p className="agent-meta">
              Latest {RETRY_NOTICE_LIMIT} notices shown. Earlier retained notices remain in session
              diagnostics.
            </p>
          )}
        </div>
      )}
    </div>
  );
}

/** The warnings the daemon forwarded with the session start; nothing in the normal case. */
export function IntroRow({ session }: { session: SessionInfo }) {
  const lines = introLines(session);
  if (lines.length === 0) return null;
  return (
    <div className="agent-intro" role="note" aria-label="Session details">
      {lines.map((line, i) => (
        <p key={i} className="agent-intro-line" data-kind={line.kind}>
          <Warning size={14} /> {line.text}
        </p>
      ))}
    </div>
  );
}
