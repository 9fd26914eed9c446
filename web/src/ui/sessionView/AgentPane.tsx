// The agent pane: one agent session's conversation, read from its agent stream
// as it arrives, with older history paged in on request, a message box that
// prompts the session (steering a running turn) and a line saying when the stream is away.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent } from 'react';
import type { AgentEvent } from '../../agent/events';
import type { PaneFeed } from '../../agent/paneFeed';
import { useAgentStream } from '../../agent/useAgentStream';
import type { Pane } from '../../core/types/machineState';
import '../button.css';
import './agentPane.css';
import { useTerminalHost } from './terminalHost';
import { useRestartRequest } from './useRestartRequest';

export interface AgentPaneProps {
  pane: Pane;
  /** The pane stream base URL of the pane's machine; null while that machine is not reachable. */
  wsBase: string | null;
  machineId?: string;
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

function assistantText(event: AgentEvent & { type: 'message.assistant' }): string {
  return event.blocks
    .map((block) => (block.kind === 'text' ? block.text : ''))
    .filter((text) => text !== '')
    .join('\n\n');
}

/** The small line of an event that is neither a message nor a tool call. */
export function eventLine(event: AgentEvent): string {
  switch (event.type) {
    case 'session.started':
      return event.model === '' ? 'Session started' : `Session started · ${event.model}`;
    case 'turn.started':
      return `Turn ${event.turn} started`;
    case 'turn.finished':
      return `Turn ${event.turn} ${event.is_error ? 'ended with an error' : 'finished'}`;
    case 'tool.result': {
      const head = event.output.split('\n').find((line) => line.trim() !== '') ?? '';
      const word = event.interrupted
        ? 'Tool interrupted'
        : event.ok
          ? 'Tool finished'
          : 'Tool failed';
      return head === '' ? word : `${word}: ${head.slice(0, RESULT_PREVIEW)}`;
    }
    case 'message.assistant':
      return 'Thinking';
    case 'session.error':
      return event.message === '' ? 'Session error' : event.message;
    case 'permission.requested':
      return `Permission asked: ${event.summary || event.tool}`;
    case 'permission.resolved':
      return `Permission answered: ${event.behavior}`;
    case 'subagent.started':
      return `Subagent started: ${event.description || event.agent_type}`;
    case 'subagent.finished':
      return `Subagent ${event.status || 'finished'}`;
    case 'mode.changed':
      return `Mode: ${event.mode}`;
    case 'model.changed':
      return `Model: ${event.model}`;
    default:
      return event.type;
  }
}

function FeedRowView({ event }: { event: AgentEvent }) {
  if (event.type === 'message.user') {
    return (
      <li className="agent-row agent-row-user" data-kind={event.type}>
        <span className="agent-who">You</span>
        <p className="agent-text">{event.text}</p>
      </li>
    );
  }
  if (event.type === 'message.assistant') {
    const text = assistantText(event);
    if (text !== '') {
      return (
        <li
          className="agent-row agent-row-assistant"
          data-kind={event.type}
          data-streaming={event.streaming || undefined}
        >
          <p className="agent-text">{text}</p>
        </li>
      );
    }
  }
  if (event.type === 'tool.call') {
    return (
      <li className="agent-row agent-row-tool" data-kind={event.type} title={event.summary}>
        <code className="agent-tool-name">{event.name}</code> {event.summary}
      </li>
    );
  }
  const error = event.type === 'session.error';
  return (
    <li
      className={`agent-row agent-row-note${error ? ' agent-row-error' : ''}`}
      data-kind={event.type}
    >
      {eventLine(event)}
    </li>
  );
}

function HistoryControls({ feed, loadOlder }: { feed: PaneFeed; loadOlder: () => boolean }) {
  const error = feed.historyError;
  if (error) {
    return (
      <div className="agent-row agent-row-note agent-row-error" role="alert">
        {error.message}
        {error.code !== 'stale' && feed.older !== undefined && (
          <button type="button" className="button agent-history-button" onClick={loadOlder}>
            Try again
          </button>
        )}
      </div>
    );
  }
  if (feed.historyLoading)
    return <p className="agent-row agent-row-note">Loading older history…</p>;
  if (feed.older === undefined) return null;
  return (
    <button type="button" className="button agent-history-button" onClick={loadOlder}>
      Load older messages
    </button>
  );
}

export function AgentPane({
  pane,
  wsBase,
  machineId,
  restartRequest,
  onRestart,
  offline,
  focused,
  title,
}: AgentPaneProps) {
  const host = useTerminalHost();
  const [nonce, setNonce] = useState(0);
  const {
    feed,
    submit: submitText,
    loadOlder,
  } = useAgentStream({
    wsBase,
    paneId: pane.id,
    ...(machineId !== undefined ? { machineId } : {}),
    nonce,
    offline,
    deps: host.streams,
  });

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
  const canSend = !offline && feed.conn === 'connected';
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!canSend || draft.trim() === '') return;
    const turn = pane.agent?.turn;
    if (submitText(draft, turn !== undefined && turn !== 'idle')) {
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
  }, [feed.rows, feed.pending]);

  const away = feed.conn !== 'connected';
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
          className="agent-conn"
          data-testid="agent-conn"
          data-state={feed.conn}
          role="status"
          hidden={!away}
        >
          {away ? feed.conn : ''}
        </span>
      </header>
      <div
        className="agent-feed"
        data-testid="agent-feed"
        data-dropped={feed.dropped}
        ref={log}
        onScroll={onScroll}
      >
        <HistoryControls feed={feed} loadOlder={loadOlder} />
        <ol className="agent-rows">
          {feed.rows.map((row) => (
            <FeedRowView key={row.id} event={row.event} />
          ))}
          {feed.pending.map((p) => (
            <li key={p.ref} className="agent-row agent-row-user" data-pending="true">
              <span className="agent-who">You</span>
              <p className="agent-text">{p.text}</p>
            </li>
          ))}
        </ol>
        {feed.exit !== null && (
          <p className="agent-row agent-row-note" data-testid="agent-exit">
            Session exited{feed.exit.code !== null ? ` with code ${feed.exit.code}` : ''}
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
