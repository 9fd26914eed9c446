// Replays checked-in lists of agent events through the same validator and reducer the live stream
// uses. A fixture event that fails the validator is an error in the fixture, so it throws.

import { checkAgentEvent } from '../../core/validator';
import type { AgentEvent } from '../../core/events';
import { emptyFeed, type FeedState } from '../../agent/feedState';
import { applySnapshot, reduceEvents } from '../../agent/reducer';

export interface AgentFixture {
  name: string;
  source: string;
  /** Raw events, validated on use; `_delayMs` is the delay before that event alone. */
  events: readonly unknown[];
}

export interface TimedEvent {
  event: AgentEvent;
  delayMs?: number;
}

/** The events with the delays a fixture names before some of them. */
export function fixtureTimeline(fixture: AgentFixture): TimedEvent[] {
  return fixture.events.map((raw, index) => {
    const { _delayMs: delay, ...rest } =
      raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : { raw };
    const checked = checkAgentEvent(raw === null || typeof raw !== 'object' ? raw : rest);
    if (!checked.ok)
      throw new Error(`fixture event ${index} is not a valid agent event: ${checked.reason}`);
    return typeof delay === 'number'
      ? { event: checked.event, delayMs: delay }
      : { event: checked.event };
  });
}

/** Every event through the validator; the first invalid one throws with its index and reason. */
export function fixtureEvents(fixture: AgentFixture): AgentEvent[] {
  return fixtureTimeline(fixture).map((t) => t.event);
}

/** The events folded from a fresh feed. */
export function fixtureState(fixture: AgentFixture): FeedState {
  return reduceEvents(fixtureEvents(fixture), emptyFeed());
}

/** Folded as a snapshot frame whose sequence number is the event count. */
export function fixtureSnapshot(
  fixture: AgentFixture,
  truncated = false,
): { state: FeedState; seq: number } {
  const events = fixtureEvents(fixture);
  return { state: applySnapshot(emptyFeed(), { events, truncated }), seq: events.length };
}

export interface FixturePlayer {
  start(): void;
  stop(): void;
  /** Emits what is left at once, then ends. */
  playAll(): void;
}

export function createFixturePlayer(
  events: readonly (AgentEvent | TimedEvent)[],
  options: {
    delayMs?: number;
    onEvent: (event: AgentEvent) => void;
    onDone?: () => void;
    schedule?: (run: () => void, ms: number) => unknown;
    cancel?: (handle: unknown) => void;
  },
): FixturePlayer {
  const list = events.map((e) => ('event' in e ? e : { event: e }));
  const schedule = options.schedule ?? ((run, ms) => window.setTimeout(run, ms));
  const cancel = options.cancel ?? ((handle) => window.clearTimeout(handle as number));
  const delay = options.delayMs ?? 0;
  let next = 0;
  let handle: unknown = null;
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    options.onDone?.();
  };
  const waitBefore = (at: number) => list[at]?.delayMs ?? (at === 0 ? 0 : delay);
  // Emits until an event has a wait before it, then schedules the rest.
  const step = () => {
    handle = null;
    do {
      options.onEvent(list[next++]!.event);
      if (next >= list.length) return finish();
    } while (waitBefore(next) <= 0);
    handle = schedule(step, waitBefore(next));
  };
  return {
    start() {
      if (done || handle !== null) return;
      if (list.length === 0) return finish();
      const first = waitBefore(0);
      if (first > 0) handle = schedule(step, first);
      else step();
    },
    stop() {
      if (handle !== null) cancel(handle);
      handle = null;
    },
    playAll() {
      if (handle !== null) cancel(handle);
      handle = null;
      while (next < list.length) options.onEvent(list[next++]!.event);
      finish();
    },
  };
}
