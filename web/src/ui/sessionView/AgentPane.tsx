// The agent pane: one agent session's conversation, read from its agent stream
// as it arrives, with older history paged in on request, a message box that
// prompts the session (steering a running turn) and a line saying when the stream is away.

import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { Feed } from '../../agent/Feed';
import { usePendingFirstMessage } from '../../agent/start/pendingMessages';
import { statusWord } from '../../agent/hud';
import { useStoredDraft } from '../../agent/composer/useStoredDraft';
import { MediaContext } from '../../agent/imageViews';
import type { MediaSource } from '../../agent/mediaCache';
import { useAgentSession } from '../../agent/useAgentSession';
import { refKey } from '../../core/stateTree';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { usePaneMachine } from '../../hooks/useMachines';
import { useWorkspaceChatView } from '../../settings/chatView';
import { useSpellCheck } from '../../theme/useSpellCheck';
import '../button.css';
import './agentPane.css';
import { useTerminalHost } from './terminalHost';
import { useRestartRequest } from './useRestartRequest';
import { useReadClearing } from '../../sessions/unread';

export interface AgentPaneProps {
  pane: Pane;
  /** The pane stream base URL of the pane's machine; null while that machine is not reachable. */
  wsBase: string | null;
  /** A count that only grows; a rise after mounting asks the pane to restart. */
  restartRequest: number;
  onRestart: (paneId: string) => Promise<unknown>;
  /** Asks the pane's machine (inline images); absent while it cannot be asked. */
  request?: ControlRequester;
  /** The workspace the pane belongs to: its chat view and highlighted words. */
  workspaceId?: string | null;
  /** The machine dropped: the pane shows what it had and sends nothing. */
  offline: boolean;
  focused: boolean;
  /** The session title: the pane's title, or the tab's name when that is empty. */
  title: string;
  /** The pane's tab: a first message held for a session started there is sent from here. */
  tabId?: string;
}

export const NOT_SENT = 'Message not sent. Try again when the session reconnects.';

export function AgentPane({
  pane,
  wsBase,
  restartRequest,
  onRestart,
  request,
  workspaceId = null,
  offline,
  focused,
  title,
  tabId,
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

  const machineId = usePaneMachine();
  const draftPane = useMemo(
    () => (machineId !== null ? { machineId, paneId } : null),
    [machineId, paneId],
  );
  const { text: draft, setText: setDraft, clear: clearDraft } = useStoredDraft(draftPane);
  const [notice, setNotice] = useState<string | null>(null);
  const canSend = !offline && conn === 'connected';
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!canSend || draft.trim() === '') return;
    const turn = pane.agent?.turn;
    const running = turn !== undefined && turn !== 'idle';
    if ((running ? steer : send)(draft)) {
      clearDraft();
      setNotice(null);
    } else {
      setNotice(NOT_SENT);
    }
  };

  const box = useRef<HTMLTextAreaElement>(null);
  const spellCheck = useSpellCheck();
  useEffect(() => {
    if (focused) box.current?.focus({ preventScroll: true });
  }, [focused]);

  // The last steer this window sent: its echo must not bring the view down a second time.
  const [lastSteerRef, setLastSteerRef] = useState('');
  const newestSteer = feed.steering.at(-1)?.ref;
  if (newestSteer !== undefined && newestSteer !== lastSteerRef) setLastSteerRef(newestSteer);

  usePendingFirstMessage(machineId, tabId, canSend, send);
  const media = useMemo<MediaSource | null>(
    () => (machineId !== null && request !== undefined ? { machineId, paneId, request } : null),
    [machineId, paneId, request],
  );
  const quiet = useWorkspaceChatView(workspaceId) === 'quiet';
  // A reply counts as read once it is in front of the person in the focused pane.
  const [atBottom, setAtBottom] = useState(true);
  const area = useRef<HTMLElement>(null);
  useReadClearing(machineId, paneId, pane.agent?.incoming_seq, { focused, atBottom }, area);

  const away = conn !== 'connected';
  return (
    <section
      ref={area}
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
      <MediaContext.Provider value={media}>
        <div className="agent-pane-feed" data-dropped={dropped} data-testid="agent-pane-feed">
          <Feed
            feed={feed}
            onLoadOlder={loadOlder}
            quiet={quiet}
            positionKey={machineId !== null ? refKey(machineId, paneId) : null}
            workspaceId={workspaceId}
            lastSteerRef={lastSteerRef}
            onAtBottomChange={setAtBottom}
          />
        </div>
      </MediaContext.Provider>
      <form className="agent-composer" onSubmit={submit}>
        <textarea
          ref={box}
          className="agent-input"
          aria-label="Message"
          spellCheck={spellCheck}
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
