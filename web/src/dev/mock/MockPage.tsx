// The mock page: the agent pane driven by the fixture player, with no daemon and no socket.
// Sending, stopping and answering are only logged; a permission answer is folded back as the
// daemon would echo it.

import { useEffect, useMemo, useRef, useState } from 'react';
import { AgentPane } from '../../agent/AgentPane';
import { DockCards } from '../../agent/cards/DockCards';
import { emptyFeed, type FeedState } from '../../agent/feedState';
import { HudSheet } from '../../agent/hud/HudSheet';
import { applyEvent } from '../../agent/reducer';
import type { AgentEvent } from '../../core/events';
import { createFixturePlayer, fixtureTimeline, type TimedEvent } from './fixturePlayer';
import { MOCK_FIXTURES, mockFixture } from './fixtures';
import './mock.css';

const LOG_LINES = 6;
const COMPACT_PX = 700;

/** Up to and including the first permission request, when the page stops there. */
export function stopAtPermission(events: readonly TimedEvent[]): TimedEvent[] {
  const at = events.findIndex((e) => e.event.type === 'permission.requested');
  return at === -1 ? [...events] : events.slice(0, at + 1);
}

/** The fixture's times moved so that its last event is now: the clocks read as a fresh session. */
export function nowShifted(events: readonly TimedEvent[], now: number): TimedEvent[] {
  const last = events.at(-1)?.event.at ?? now;
  return events.map((t) => ({ ...t, event: { ...t.event, at: t.event.at + (now - last) } }));
}

function useNarrowWindow(): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth <= COMPACT_PX);
  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth <= COMPACT_PX);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return narrow;
}

export function MockPage() {
  const query = new URLSearchParams(window.location.search);
  const vendor = query.get('vendor') === 'codex' ? 'codex' : 'claude';
  const [name, setName] = useState(MOCK_FIXTURES[0]!.name);
  const [stopOnPermission, setStop] = useState(true);
  const [compactChosen, setCompact] = useState(false);
  const [delayMs, setDelay] = useState(0);
  const [hud, setHud] = useState(false);
  const [feed, setFeed] = useState<FeedState>(emptyFeed);
  const [log, setLog] = useState<string[]>([]);
  const narrow = useNarrowWindow();
  const compact = compactChosen || narrow;
  const note = (line: string) => setLog((was) => [...was, line].slice(-LOG_LINES));
  const fold = (event: AgentEvent) => setFeed((f) => applyEvent(f, event));

  const timeline = useMemo(() => {
    const all = fixtureTimeline(mockFixture(name));
    return stopOnPermission ? stopAtPermission(all) : all;
  }, [name, stopOnPermission]);
  const player = useRef<ReturnType<typeof createFixturePlayer> | null>(null);
  useEffect(() => {
    // A new fixture starts from a fresh feed.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setFeed(emptyFeed());
    const p = createFixturePlayer(nowShifted(timeline, Date.now()), { delayMs, onEvent: fold });
    player.current = p;
    p.start();
    return () => p.stop();
  }, [timeline, delayMs]);

  const session = { ...feed.session, model: feed.session.model ?? 'haiku' };
  const shown: FeedState = { ...feed, session };
  return (
    <div className="mock-page" data-compact={compact || undefined}>
      <header className="mock-head">
        <label>
          Fixture{' '}
          <select value={name} onChange={(e) => setName(e.target.value)}>
            {MOCK_FIXTURES.map((f) => (
              <option key={f.name} value={f.name}>
                {f.name}
              </option>
            ))}
          </select>
        </label>
        <label>
          <input
            type="checkbox"
            checked={stopOnPermission}
            onChange={(e) => setStop(e.target.checked)}
          />{' '}
          stop on permission
        </label>
        <label>
          <input
            type="checkbox"
            checked={compactChosen}
            onChange={(e) => setCompact(e.target.checked)}
          />{' '}
          compact
        </label>
        <label>
          Delay (ms){' '}
          <input
            type="number"
            min={0}
            step={100}
            value={delayMs}
            onChange={(e) => setDelay(Math.max(0, Number(e.target.value) || 0))}
          />
        </label>
        <button type="button" className="button" onClick={() => player.current?.playAll()}>
          Play all
        </button>
        <button type="button" className="button" onClick={() => setHud(true)}>
          HUD
        </button>
      </header>
      <main className="mock-pane">
        <AgentPane
          feed={shown}
          conn="connected"
          dropped={0}
          paneId="p_mock"
          machineId={null}
          title={`mock · ${name}`}
          compact={compact}
          offline={false}
          agentName={vendor === 'codex' ? 'Codex' : 'Claude'}
          composer={{
            pane: null,
            commands: feed.session.commands,
            turn: feed.turn,
            compact,
            offline: false,
            onSend: (text) => {
              note(`Sent: ${text}`);
              return true;
            },
            onInterrupt: () => note('Interrupted'),
          }}
          cards={
            <DockCards
              feed={feed}
              disabledReason={null}
              onPermission={(requestId, behavior, always, answers) => {
                const secret = feed.pending?.questions?.some((q) => q.secret === true) === true;
                note(
                  answers !== undefined
                    ? secret
                      ? 'Answered (private)'
                      : `Answered: ${answers.map((a) => a.join(', ')).join('; ')}`
                    : `${behavior}${always ? ' (always)' : ''}`,
                );
                fold({
                  type: 'permission.resolved',
                  at: Date.now(),
                  request_id: requestId,
                  behavior:
                    behavior === 'allow' ? 'allow' : behavior === 'cancel' ? 'cancel' : 'deny',
                  always,
                  by: 'client',
                } as AgentEvent);
              }}
            />
          }
        />
      </main>
      <ol className="mock-log" aria-label="Mock log">
        {log.map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ol>
      {hud && (
        <HudSheet
          state={shown}
          vendor={vendor}
          profile={null}
          profileRemoved={false}
          paneId="p_mock"
          status="running"
          title={`mock · ${name}`}
          workspaceName={null}
          machineName={null}
          compact={compact}
          dropped={0}
          onClose={() => setHud(false)}
        />
      )}
    </div>
  );
}
