// How the feed's execution rows read: runs of tool calls folded into step groups with their
// status and verb line, a tool row's mark, the thinking line, a vendor retry's times, the words
// of a message one session sent another, and the intro warnings above the feed. Pure readings;
// the views are in rowViews.tsx.

import type {
  FeedRow,
  RetryRow,
  SessionInfo,
  SessionSentRow,
  ThinkingRow,
  ToolRowData,
} from './feedState';
import { localDate, stepClock, thinkingDuration } from './timeLabels';
import { describeOutcome, readToolOutcome, type OutcomeLine } from './work';

export type FeedItem =
  | { kind: 'row'; row: FeedRow }
  /** A run of tool rows, oldest first; its id is the first step's row id. */
  | { kind: 'steps'; id: string; rows: ToolRowData[] };

/** Every run of consecutive tool rows becomes one steps item; any other row ends a run. */
export function foldSteps(rows: readonly FeedRow[]): FeedItem[] {
  const items: FeedItem[] = [];
  let run: ToolRowData[] | null = null;
  for (const row of rows) {
    if (row.kind === 'tool') {
      if (run === null) {
        run = [row];
        items.push({ kind: 'steps', id: row.id, rows: run });
      } else {
        run.push(row);
      }
      continue;
    }
    run = null;
    items.push({ kind: 'row', row });
  }
  return items;
}

/** The outcome line of a step, when the daemon sent an outcome this client can read. */
export function stepOutcome(row: ToolRowData): OutcomeLine | null {
  const outcome = row.outcome === undefined ? null : readToolOutcome(row.outcome);
  return outcome === null ? null : describeOutcome(outcome);
}

export type ToolMark = 'running' | 'failed' | 'ok';

/** A spinner while not done or waiting, a cross for a failure, else a check. */
export function toolMark(row: ToolRowData): ToolMark {
  const tone = stepOutcome(row)?.tone;
  if (!row.done || tone === 'waiting') return 'running';
  if (row.ok !== true || row.interrupted === true || tone === 'bad') return 'failed';
  return 'ok';
}

/** A settled step needs no mark in the step log. */
export function isSettledStep(row: ToolRowData): boolean {
  const tone = stepOutcome(row)?.tone;
  return (
    row.done &&
    row.ok === true &&
    row.interrupted !== true &&
    (tone === undefined || tone === 'success')
  );
}

export type GroupStatus = 'failed' | 'running' | 'done';

/** A failure anywhere outranks a later step still running. */
export function groupStatus(rows: readonly ToolRowData[]): GroupStatus {
  let running = false;
  for (const row of rows) {
    const tone = stepOutcome(row)?.tone;
    if ((row.done && row.ok !== true) || row.interrupted === true || tone === 'bad')
      return 'failed';
    if (!row.done || tone === 'waiting') running = true;
  }
  return running ? 'running' : 'done';
}

export const VERB_LIMIT = 3;
const MCP_PREFIX = 'mcp__';

/** "mcp__quillet__quillet_create_task" reads "quillet: create_task"; other names stay. */
export function shortVerb(name: string): string {
  if (!name.startsWith(MCP_PREFIX)) return name;
  const rest = name.slice(MCP_PREFIX.length);
  const cut = rest.indexOf('__');
  if (cut <= 0) return name;
  const server = rest.slice(0, cut);
  let tool = rest.slice(cut + 2);
  if (tool === '') return name;
  if (tool.startsWith(`${server}_`) && tool.length > server.length + 1)
    tool = tool.slice(server.length + 1);
  return `${server}: ${tool}`;
}

interface VerbRun {
  name: string;
  count: number;
}

function verbRuns(rows: readonly ToolRowData[]): VerbRun[] {
  const runs: VerbRun[] = [];
  for (const row of rows) {
    const last = runs.at(-1);
    if (last !== undefined && last.name === row.name) last.count += 1;
    else runs.push({ name: row.name, count: 1 });
  }
  return runs;
}

const runText = (run: VerbRun, name: string) => (run.count > 1 ? `${name} x${run.count}` : name);

/** The verb line of a group of two or more steps: its first three runs, and its title naming all. */
export function verbLine(rows: readonly ToolRowData[]): { text: string; title: string } | null {
  if (rows.length < 2) return null;
  const runs = verbRuns(rows);
  const shown = runs.slice(0, VERB_LIMIT).map((run) => runText(run, shortVerb(run.name)));
  return {
    text: shown.join(' · ') + (runs.length > VERB_LIMIT ? ' …' : ''),
    title: runs.map((run) => runText(run, run.name)).join(' · '),
  };
}

/** A group header's count: a single step's short verb, else the number of steps. */
export function stepCountLabel(rows: readonly ToolRowData[]): string {
  return rows.length === 1 ? shortVerb(rows[0]!.name) : `${rows.length} steps`;
}

// ---- Thinking ------------------------------------------------------------------------------

function tokensPart(tokens: number): string {
  if (tokens <= 0) return '';
  if (tokens >= 1000) return ` · ${(tokens / 1000).toFixed(1)}k tokens`;
  return ` · ${tokens} tokens`;
}

/** "Thinking · 12 tokens …" while streaming, "Thought for 3 seconds · 1.5k tokens" after. */
export function thinkingLabel(row: ThinkingRow, next?: FeedRow): string {
  const count = tokensPart(row.tokens);
  if (row.streaming) return `Thinking${count} …`;
  const took = thinkingDuration(row, next);
  return `Thought${took !== '' ? ` for ${took}` : ''}${count}`;
}

// ---- Vendor retries ------------------------------------------------------------------------

export const RETRY_TITLES: Readonly<Record<string, string>> = {
  waiting: 'Codex is retrying',
  recovered: 'Reconnected',
  exhausted: 'Retries exhausted',
  failed: 'Retry failed',
  interrupted: 'Stopped',
  ended_unknown: 'Retry ended; outcome not reported',
};

export function retryTitle(row: RetryRow): string {
  return RETRY_TITLES[row.snapshot.retry_status] ?? RETRY_TITLES.ended_unknown!;
}

/** "2026-03-04 14:02:09" in the reader's local time; "Time unavailable" for an unusable time. */
export function retryTimestamp(at: number | undefined): string {
  if (at === undefined || !Number.isFinite(at) || at <= 0) return 'Time unavailable';
  return `${localDate(at)} ${stepClock(at)}`;
}

/** The next-retry line of a waiting retry; the seconds to go counted up to a whole second. */
export function retryNextLabel(nextAt: number | undefined, now: number): string {
  if (nextAt === undefined || !Number.isFinite(nextAt)) return 'Next retry: not reported by Codex';
  if (nextAt <= now) return 'Waiting for Codex';
  const seconds = Math.ceil((nextAt - now) / 1000);
  const minutes = Math.floor(seconds / 60);
  return `Next retry in ${minutes >= 1 ? `${minutes}m ` : ''}${seconds % 60}s`;
}

export function retryAttemptsLabel(row: RetryRow): string {
  const { retry_attempt: attempt, retry_max: max } = row.snapshot;
  if (attempt === undefined) return 'Attempts not reported';
  return `Attempts: ${attempt}${max !== undefined ? ` of ${max}` : ''}`;
}

// ---- Messages between sessions -------------------------------------------------------------

export const MESSAGE_KIND_WORDS: Readonly<Record<string, string>> = {
  decision_request: 'Decision request',
  result: 'Result',
  stop: 'Stop notice',
  uncertain_effect: 'Uncertain effect',
  cleanup_failure: 'Cleanup failure',
  correction: 'Correction',
};

/** The kind word of a sent message; progress, absent and unknown kinds say nothing. */
export function sentKindLabel(row: SessionSentRow): string | null {
  const kind = row.messageKind;
  return kind !== undefined && Object.hasOwn(MESSAGE_KIND_WORDS, kind)
    ? MESSAGE_KIND_WORDS[kind]!
    : null;
}

const vendorName = (vendor: string | undefined) =>
  vendor === 'claude' ? 'Claude' : vendor === 'codex' ? 'Codex' : vendor;

export function sentOutcomeLabel(row: SessionSentRow): string {
  switch (row.outcome) {
    case 'sent': {
      if (row.reason === 'unconfirmed') return 'Sent, not confirmed';
      const vendor = vendorName(row.to.vendor);
      return vendor !== undefined && vendor !== ''
        ? `Handed to the ${vendor} CLI`
        : 'Handed to the CLI';
    }
    case 'queued':
      return 'Queued, session is busy';
    case 'superseded':
      return 'Replaced by a newer update, not delivered';
    case 'reused':
      return 'Already sent';
    case 'unknown':
      return 'Sent, outcome unknown';
    case 'refused':
      return row.reason === 'denied by user' ? 'Not sent: approval declined' : 'Not sent';
    default:
      return 'Sending';
  }
}

/** "Sent to" or, for a message that never went, "Not sent to". */
export function sentVerb(row: SessionSentRow): string {
  return row.outcome === 'refused' || row.outcome === 'superseded' ? 'Not sent to' : 'Sent to';
}

/** The outcome's detail in the opened row; `clock` writes a full time. */
export function sentOutcomeDetail(
  row: SessionSentRow,
  target: string,
  clock: (at: number) => string,
): string {
  switch (row.outcome) {
    case 'sent':
      if (row.reason === 'unconfirmed')
        return `Written to the CLI at ${clock(row.handedAt ?? row.sentAt)}, but the CLI did not confirm it took it. It will not be sent again.`;
      return `Handed to the CLI at ${clock(row.handedAt ?? row.sentAt)}. This is not a read receipt: Tarvo cannot tell whether the session has read it.`;
    case 'queued':
      return `Queued at ${clock(row.sentAt)}. It is handed over when ${target} finishes its turn. Not read yet.`;
    case 'superseded':
      return 'A newer update about the same work replaced this one while it waited. It was never delivered.';
    case 'reused':
      return 'A retry of a message already sent: nothing was sent again.';
    case 'unknown':
      return 'Tarvo could not read how the send went.';
    case 'refused': {
      const why =
        row.reason === 'denied by user'
          ? 'The approval was declined.'
          : row.reason !== undefined && row.reason !== ''
            ? row.reason
            : 'The call failed.';
      return `${why} Nothing was delivered.`;
    }
    default:
      return 'Waiting for the answer.';
  }
}

// ---- Intro ---------------------------------------------------------------------------------

export interface IntroLine {
  kind: 'info' | 'warning';
  text: string;
}

/** Nothing before the session has an id; then one warning line per forwarded warning. */
export function introLines(session: SessionInfo): IntroLine[] {
  if (session.sessionId === null) return [];
  return session.warnings.map((text) => ({ kind: 'warning', text }));
}

/** Whether a day other than the previous dated item's begins at `at`. */
export function opensDay(previous: number | null, at: number): boolean {
  return previous !== null && at > 0 && localDate(previous) !== localDate(at);
}
