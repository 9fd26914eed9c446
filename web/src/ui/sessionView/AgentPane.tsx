// The agent pane: one agent session's conversation, read from its agent stream
// as it arrives, with older history paged in on request, a message box that
// prompts the session (steering a running turn) and a line saying when the stream is away.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent } from 'react';
import type { FeedRow, FeedState, ToolRowData } from '../../agent/feedState';
import { compactTokens, statusWord } from '../../agent/hud';
import { useAgentSession } from '../../agent/useAgentSession';
import type { Pane } from '../../core/types/machineState';
import '../button.css';
import './agentPane.css';
import { useTerminalHost } from './terminalHost';
import { useRestartRequest } from './useRestartRequest';

export interface AgentPaneProps {
  pane: Pane;
  /** The pane stream base URL of the pane's machine; null while that machine is not reachable. */
  wsBase: string | null;
  /** A count that only grows; a rise after mounting asks the pane to restart. */
  restartRequest: number;
  onRestart: (paneId: string) => Promise<unknown>;
  /** The machine dropped: the pane shows what it had and sends nothing. */
  offline: boolean;
  focused: boolean;
  /** The session title: the pane's title, or the tab's name when that is empty. */
  title: string;
}

export const NOT_SENT = 'Message not sent. Try again when the session reconnects.';

/** How many characters of a tool's output stand on its result line. */
const RESULT_PREVIEW = 120;

const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function firstLine(text: string | undefined): string {
  return (
    (text ?? '')
      .split('\n')
      .find((line) => line.trim() !== '')
      ?.trim()
      .slice(0, RESULT_PREVIEW) ?? ''
  );
}

export type ToolState = 'running' | 'ok' | 'failed' | 'stopped';

export function toolState(row: ToolRowData): ToolState {
  if (!row.done) return 'running';
  if (row.interrupted === true) return 'stopped';
  return row.ok === true ? 'ok' : 'failed';
}

/** The line under a tool call: running, or what its result said. */
export function toolResultLine(row: ToolRowData): string {
  const state = toolState(row);
  if (state === 'running') return 'Running…';
  const head = firstLine(row.output);
  if (state === 'ok') return head !== '' ? head : 'Done';
  const word = state === 'stopped' ? 'Stopped' : 'Failed';
  return head !== '' ? `${word}: ${head}` : word;
}

const BEHAVIOR_WORDS: Record<string, string> = {
  allow: 'allowed',
  deny: 'denied',
  cancel: 'cancelled',
};

/** The one line of a row that is neither a message nor a tool call. */
export function rowLine(row: FeedRow): string {
  switch (row.kind) {
    case 'thinking': {
      const word = row.streaming ? 'Thinking…' : 'Thought';
      return row.tokens > 0 ? `${word} · ${compactTokens(row.tokens)} tokens` : word;
    }
    case 'skill':
      return `Skill ${row.name}`;
    case 'permission': {
      const what = row.summary !== '' ? row.summary : row.tool;
      const answer = row.resolved ? (BEHAVIOR_WORDS[row.behavior ?? ''] ?? 'answered') : 'waiting';
      return `Permission for ${what} · ${answer}`;
    }
    case 'plugin_call':
      return `${row.plugin}: ${row.summary} · ${row.resolved ? (row.decision ?? 'answered') : 'waiting'}`;
    case 'error':
      return row.message !== '' ? row.message : 'Session error';
    case 'retry':
      return `${row.snapshot.message} · ${row.snapshot.retry_status.replace('_', ' ')}`;
    case 'historyTrimmed':
      return row.in === 'earlier'
        ? 'The start of an earlier conversation is not shown'
        : 'Earlier messages are not shown';
    case 'note':
      return row.text;
    case 'review':
      return `Review ${row.status.replace('_', ' ')}: ${row.summary}`;
    case 'session_message':
      return `From ${row.from?.title || 'another session'}: ${row.text}`;
    case 'session_sent':
      return `Sent to ${row.to.title || row.to.pane_id || 'another session'}: ${row.message} · ${row.outcome}`;
    case 'user':
    case 'assistant':
      return row.text;
    case 'tool':
      return `${row.name} ${row.summary}`;
  }
}

function FeedRowView({ row }: { row: FeedRow }) {
  if (row.kind === 'user') {
    return (
      <li className="agent-row agent-row-user" data-kind={row.kind} data-steered={row.steered}>
        <span className="agent-who">You</span>
        <p className="agent-text">{row.text}</p>
        {row.images.length > 0 && (
          <span className="agent-meta">{count(row.images.length, 'image', 'images')}</span>
        )}
      </li>
    );
  }
  if (row.kind === 'assistant') {
    const images = row.images?.length ?? 0;
    return (
      <li
        className="agent-row agent-row-assistant"
        data-kind={row.kind}
        data-streaming={row.streaming || undefined}
      >
        {row.text !== '' && <p className="agent-text">{row.text}</p>}
        {images > 0 && <span className="agent-meta">{count(images, 'image', 'images')}</span>}
      </li>
    );
  }
  if (row.kind === 'tool') {
    const state = toolState(row);
    return (
      <li
        className="agent-row agent-row-tool"
        data-kind={row.kind}
        data-call={row.callId}
        data-state={state}
        title={row.summary}
      >
        <span className="agent-tool-call">
          <code className="agent-tool-name">{row.name}</code> {row.summary}
        </span>
        <span className="agent-tool-result">{toolResultLine(row)}</span>
      </li>
    );
  }
  const error = row.kind === 'error';
  return (
    <li
      className={`agent-row agent-row-note${error ? ' agent-row-error' : ''}`}
      data-kind={row.kind}
    >
      {rowLine(row)}
    </li>
  );
}

function HistoryControls({ feed, loadOlder }: { feed: FeedState; loadOlder: () => boolean }) {
  const error = feed.historyError;
  if (error) {
    return (
      <div className="agent-row agent-row-note agent-row-error" role="alert">
        {error.message}
        {error.code !== 'stale' && feed.olderCursor !== undefined && (
          <button type="button" className="button agent-history-button" onClick={loadOlder}>
            Try again
          </button>
        )}
      </div>
    );
  }
  if (feed.historyLoading)
    return <p className="agent-row agent-row-note">Loading older history…</p>;
  if (feed.olderCursor === undefined) return null;
  return (
    <button type="button" className="button agent-history-button" onClick={loadOlder}>
      Load older messages
    </button>
  );
}

export function AgentPane({
  pane,
  wsBase,
  restartRequest,
  onRestart,
  offline,
  focused,
  title,
}: AgentPaneProps) {
  const host = useTerminalHost();
  const [nonce, setNonce] = useState(0);
  const { feed, conn, dropped, send, steer, loadOlder } = useAgentSession(
    wsBase,
    pane.id,
    nonce,
    host.streams,
  );

  // One restart at a time; once acknowledged, the fresh process gets a fresh stream.
  const restartInFlight = useRef(false);
  const [restarting, setRestarting] = useState(false);
  const latestRestart = useRef(onRestart);
  useEffect(() => {
    latestRestart.current = onRestart;
  });
  const paneId = pane.id;
  const restart = useCallback(() => {
    if (restartInFlight.current) return;
    restartInFlight.current = true;
    setRestarting(true);
    const settle = (ok: boolean) => {
      restartInFlight.current = false;
      setRestarting(false);
      if (ok) setNonce((n) => n + 1);
    };
    latestRestart.current(paneId).then(
      () => settle(true),
      () => settle(false),
    );
  }, [paneId]);
  useRestartRequest(restartRequest, restart);

  const [draft, setDraft] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const canSend = !offline && conn === 'connected';
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!canSend || draft.trim() === '') return;
    const turn = pane.agent?.turn;
    const running = turn !== undefined && turn !== 'idle';
    if ((running ? steer : send)(draft)) {
      setDraft('');
      setNotice(null);
    } else {
      setNotice(NOT_SENT);
    }
  };

  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (focused) box.current?.focus({ preventScroll: true });
  }, [focused]);

  // Follow the newest content while the reader is at the end; hold still once they scroll up.
  const log = useRef<HTMLDivElement>(null);
  const atEnd = useRef(true);
  const onScroll = () => {
    const el = log.current;
    if (el) atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 4;
  };
  useLayoutEffect(() => {
    const el = log.current;
    if (el && atEnd.current) el.scrollTop = el.scrollHeight;
  }, [feed.rows, feed.steering]);

  const away = conn !== 'connected';
  return (
    <section
      aria-label={title || 'Agent session'}
      className="agent-pane"
      data-testid="agent-pane"
      data-pane={pane.id}
      data-restarting={restarting || undefined}
    >
      <header className="agent-pane-head">
        <span className="agent-pane-title">{title}</span>
        <span
          className="agent-turn"
          data-testid="agent-turn"
          data-turn={feed.turn}
          data-turn-number={feed.turnNumber}
          hidden={away}
        >
          {statusWord(conn, feed.turn, false)}
        </span>
        <span
          className="agent-conn"
          data-testid="agent-conn"
          data-state={conn}
          role="status"
          hidden={!away}
        >
          {away ? conn : ''}
        </span>
      </header>
      <div
        className="agent-feed"
        data-testid="agent-feed"
        data-dropped={dropped}
        ref={log}
        onScroll={onScroll}
      >
        <HistoryControls feed={feed} loadOlder={loadOlder} />
        <ol className="agent-rows">
          {feed.rows.map((row) => (
            <FeedRowView key={row.id} row={row} />
          ))}
          {feed.steering.map((p) => (
            <li key={p.ref} className="agent-row agent-row-user" data-pending="true">
              <span className="agent-who">You</span>
              <p className="agent-text">{p.text}</p>
            </li>
          ))}
        </ol>
        {feed.exited && (
          <p className="agent-row agent-row-note" data-testid="agent-exit">
            Session exited{feed.exitCode !== null ? ` with code ${feed.exitCode}` : ''}
          </p>
        )}
      </div>
      <form className="agent-composer" onSubmit={submit}>
        <textarea
          ref={box}
          className="agent-input"
          aria-label="Message"
          rows={2}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            // Enter sends; Shift+Enter, or Enter confirming an input method, is a newline.
            if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing) return;
            e.preventDefault();
            submit();
          }}
        />
        <button type="submit" className="button button-primary" disabled={!canSend}>
          Send
        </button>
      </form>
      {notice !== null && (
        <p className="agent-notice" role="alert">
          {notice}
        </p>
      )}
    </section>
  );
}
