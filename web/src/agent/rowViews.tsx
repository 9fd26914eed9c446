// The feed's execution rows: a run of tool calls folded into one step group, a tool call with its
// input and output, the thinking line and the loaded-skill line. Each keeps its own open state as
// view state, so a new event never closes what the reader opened.

import { useState, type ReactNode } from 'react';
import { Brain, Check, ChevronDown, ChevronRight, Cross, Sparkle, Spinner } from '../ui/glyphs';
import type {
  FeedRow,
  SkillRow as SkillRowData,
  ThinkingRow as ThinkingRowData,
  ToolRowData,
} from './feedState';
import {
  groupStatus,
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
  const [open, setOpen] = useState(false);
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
        onClick={() => setOpen((o) => !o)}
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
}: {
  rows: readonly ToolRowData[];
  label?: string;
  children?: ReactNode;
  today: string;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}) {
  const [own, setOwn] = useState(true);
  const open = controlled ?? own;
  const setOpen = (change: (was: boolean) => boolean) => {
    const next = change(open);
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
        onClick={() => setOpen((o) => !o)}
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
  const [open, setOpen] = useState(false);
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
        onClick={() => setOpen((o) => !o)}
      >
        <Brain size={14} /> {label}
      </button>
      {open && <p className="agent-reasoning">{text}</p>}
    </div>
  );
}

/** "Skill: " and its name; open, the skill's text as Markdown. */
export function SkillRow({ row }: { row: SkillRowData }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="agent-line-box" data-kind="skill">
      <button
        type="button"
        className="agent-line"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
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
