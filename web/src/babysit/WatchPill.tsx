// The watch pill beside a session's tag and priority: the pill state's glyph and word, the
// pending count as a badge, and every state said in its tooltip. It is a plain element with the
// image role, never a button: it sits inside the row's own button.

import type { Tab, Workspace } from '../core/types/machineState';
import { Check, Clock, ShownGlyph, WarningGlyph, PauseGlyph } from '../ui/kit/glyphs';
import { watchPillTitle } from './sessionTarget';
import { useTabWatch } from './sessionTitle';
import {
  watchView,
  type BabysitLimits,
  type HoldReason,
  type PaneWatch,
  type WatchView,
} from './watch';
import { useWatchNow } from './watchClock';
import './babysit.css';

export function WatchGlyph({ glyph, size = 12 }: { glyph: WatchView['glyph']; size?: number }) {
  switch (glyph) {
    case 'pause':
      return <PauseGlyph size={size} />;
    case 'warning':
      return <WarningGlyph size={size} />;
    case 'clock':
      return <Clock size={size} />;
    case 'check':
      return <Check size={size} />;
    default:
      return <ShownGlyph size={size} />;
  }
}

/** The pill's classes: its tone, a stale paused pill also attention, and whether it opens. */
export function pillClasses(view: WatchView, interactive: boolean): string {
  return [
    'session-watch',
    view.tone === 'paused' && 'is-paused',
    view.tone === 'held' && 'is-held',
    (view.tone === 'attention' || (view.tone === 'paused' && view.stale)) && 'is-attention',
    view.tone === 'done' && 'is-done',
    interactive && 'is-interactive',
  ]
    .filter(Boolean)
    .join(' ');
}

export function WatchPill({
  watch,
  hold,
  limits,
  interactive = false,
  sessionTitle,
}: {
  watch: PaneWatch;
  hold: readonly HoldReason[];
  limits?: BabysitLimits;
  interactive?: boolean;
  sessionTitle?: string;
}) {
  const now = useWatchNow();
  const view = watchView(watch, { now, hold, limits });
  const title = watchPillTitle(watch, view, hold, now, sessionTitle);
  return (
    <span
      className={pillClasses(view, interactive)}
      role="img"
      aria-label={title}
      title={title}
      data-testid="watch-pill"
    >
      <WatchGlyph glyph={view.glyph} />
      <span className="session-watch-word">{view.word}</span>
      {view.count > 0 && <span className="session-watch-count">{view.count}</span>}
    </span>
  );
}

/** The pill for a session row: nothing without a watch. */
export function SessionWatchPill({
  tab,
  machineId,
  limits,
  interactive = false,
  workspaces,
}: {
  tab: Tab;
  machineId: string;
  limits?: BabysitLimits;
  interactive?: boolean;
  /** The row's machine's workspaces, where the followed session is named from. */
  workspaces?: readonly Workspace[];
}) {
  const found = useTabWatch(tab, machineId, workspaces);
  if (found === undefined) return null;
  return (
    <WatchPill
      watch={found.watch}
      hold={found.hold}
      limits={limits}
      interactive={interactive}
      sessionTitle={found.title}
    />
  );
}
