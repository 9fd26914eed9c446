// The mock page: the agent pane driven by the fixture player, with no daemon and no socket.
// Sending, stopping and answering are only logged; a permission or review answer is folded back
// as the daemon would echo it. The address query `context=codex` shows only the context details
// of a Codex pane.

import { useEffect, useMemo, useRef, useState } from 'react';
import { AgentPane } from '../../agent/AgentPane';
import { DockCards } from '../../agent/cards/DockCards';
import { emptyFeed, type FeedState } from '../../agent/feedState';
import { ReviewAnswerContext, type ReviewAnswer } from '../../agent/cards/ReviewItem';
import { ContextDetailsSheet } from '../../agent/hud/ContextDetailsSheet';
import { HudSheet } from '../../agent/hud/HudSheet';
import { applyEvent } from '../../agent/reducer';
import { StartSheet } from '../../agent/start/StartSheet';
import type { ResumableSession } from '../../agent/start/startRequest';
import type { AgentEvent } from '../../core/events';
import { THEME_PACKS } from '../../theme/packs';
import { useDevAppearance } from './devAppearance';
import { createFixturePlayer, fixtureTimeline, type TimedEvent } from './fixturePlayer';
import { MOCK_FIXTURES, mockFixture } from './fixtures';
import './mock.css';

const LOG_LINES = 6;
const COMPACT_PX = 700;

/** The start sheet's past conversations: six that can be resumed. */
export const SAMPLE_RESUMABLE: readonly ResumableSession[] = [
  {
    sessionId: 's-mock-a',
    title: 'Fix the flaky pager test',
    when: 'exited',
    tokens: 48_200,
    costUsd: 0.42,
  },
  { sessionId: 's-mock-b', title: 'Release notes for 0.9', when: 'exited', tokens: 12_900 },
  {
    sessionId: 's-mock-c',
    title: 'Parser reads nested lists',
    when: 'exited',
    tokens: 101_400,
    costUsd: 1.37,
  },
  {
    sessionId: 's-mock-d',
    title: 'Review the migration',
    when: 'exited',
    tokens: 33_000,
  },
  { sessionId: 's-mock-e', title: 'Tidy the build scripts', when: 'exited' },
  {
    sessionId: 's-mock-f',
    title: 'Index backfill plan',
    when: 'exited',
    tokens: 7_600,
  },
];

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

/** Only the context details of a Codex pane, whose CLI gives no breakdown. */
function CodexContextPage() {
  return (
    <div className="mock-page">
      <ContextDetailsSheet
        vendor="codex"
        canCountExactly={false}
        paneId="p_mock"
        workspaceId={null}
        request={() =>
          Promise.resolve({ context: { available: false, reason: 'unsupported_vendor' } })
        }
        contextUsed={41_000}
        contextSize={100_000}
        turns={[]}
        onClose={() => {}}
      />
    </div>
  );
}

export function MockPage() {
  return new URLSearchParams(window.location.search).get('context') === 'codex' ? (
    <CodexContextPage />
  ) : (
    <FixturePage />
  );
}

function FixturePage() {
  const query = new URLSearchParams(window.location.search);
  const vendor = query.get('vendor') === 'codex' ? 'codex' : 'claude';
  const [name, setName] = useState(MOCK_FIXTURES[0]!.name);
  const [stopOnPermission, setStop] = useState(true);
  const [compactChosen, setCompact] = useState(false);
  const [delayMs, setDelay] = useState(0);
  const [hud, setHud] = useState(false);
  const [starting, setStarting] = useState(false);
  const { appearance, setters } = useDevAppearance();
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

  // A review answer comes back as the daemon's update of the same review.
  const reviewAnswer: ReviewAnswer = {
    disabledReason: null,
    onReview: (reviewId, action) => {
      note(action === 'approve' ? 'Review approved' : 'Review dismissed');
      const row = feed.rows.find((r) => r.kind === 'review' && r.reviewId === reviewId);
      if (row?.kind !== 'review') return;
      fold({
        type: 'review.updated',
        at: Date.now(),
        review_id: reviewId,
        status: row.status,
        summary: row.summary,
        approvable: false,
        ...(action === 'approve' ? { person_approved: true } : { dismissed: true }),
      } as AgentEvent);
    },
  };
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
        <label>
          Theme{' '}
          <select value={appearance.themeId} onChange={(e) => setters.onTheme(e.target.value)}>
            {THEME_PACKS.map((pack) => (
              <option key={pack.id} value={pack.id}>
                {pack.name}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="button" onClick={() => setHud(true)}>
          HUD
        </button>
        <button type="button" className="button" onClick={() => setStarting(true)}>
          Start sheet
        </button>
      </header>
      <main className="mock-pane">
        <ReviewAnswerContext.Provider value={reviewAnswer}>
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
        </ReviewAnswerContext.Provider>
      </main>
      <ol className="mock-log" aria-label="Mock log">
        {log.map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ol>
      {starting && (
        <StartSheet
          workspaceName="mock"
          cwd="/home/dev/mock"
          resumable={SAMPLE_RESUMABLE}
          onCancel={() => setStarting(false)}
          onStart={(choice, typed) => {
            note(
              `Start: ${choice.vendor} ${choice.kind}${typed.message === '' ? '' : ` · ${typed.message}`}`,
            );
            setStarting(false);
          }}
        />
      )}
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
