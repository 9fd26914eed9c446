// The small pills a session row carries beside its tag: its priority (raised for a while by the
// boost) and, for a sub-session, whom it reports to with its last reports.

import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import {
  ANOTHER_SESSION,
  drivenSessionPane,
  paneReport,
  parentPaneId,
  reportHistoryLines,
  sessionTitleIn,
} from '../../sessions/awaits';
import { useTabBoost, type EffectivePriority } from '../../sessions/boost';
import { usePaneFocus } from '../../sessions/paneFocus';
import {
  priorityLabel,
  prioritySetBy,
  sessionPriority,
  type PanePriority,
} from '../../sessions/priority';
import { Clock } from '../kit/glyphs';
import './sessionPills.css';

/** A level's pill: a dot and the word, or while boosted a timer glyph and the boost's reason. */
export function PriorityPill({
  level,
  by,
  boostReason,
}: {
  level: PanePriority | null;
  by: string | null;
  boostReason?: string;
}) {
  if (level === null) return null;
  const boosted = boostReason !== undefined;
  const word = priorityLabel(level);
  const title = boosted
    ? boostReason
    : `${word} priority, set by ${by === 'user' ? 'you' : 'the agent'}`;
  return (
    <span
      className="pill active-pill priority-pill"
      data-priority={level}
      data-boosted={boosted || undefined}
      title={title}
      data-testid="priority-pill"
    >
      {boosted ? (
        <Clock size={10} className="priority-pill-mark" />
      ) : (
        <span className="priority-pill-dot" aria-hidden="true" />
      )}
      {word}
      {boosted && <span className="spoken-only">, boosted</span>}
    </span>
  );
}

/** The pill of a row whose boost a list already evaluated. */
export function BoostedPriorityPill({ tab, boost }: { tab: Tab; boost: EffectivePriority }) {
  const saved = boost.saved;
  return (
    <PriorityPill
      level={boost.level}
      by={saved === null ? null : prioritySetBy(tab, saved)}
      boostReason={boost.boosted ? boost.reason : undefined}
    />
  );
}

/** A session's pill, evaluating its own boost. */
export function SessionPriorityPill({ tab }: { tab: Tab }) {
  const boost = useTabBoost(tab);
  return <BoostedPriorityPill tab={tab} boost={boost} />;
}

/** The saved level alone, for rows drawn without the boost. */
export function savedPriority(tab: Tab): EffectivePriority {
  const level = sessionPriority(tab);
  return { level, saved: level, boosted: false };
}

/** "sub", titled with the parent and the last reports; only for a session with a parent. */
export function SubSessionPill({
  tab,
  workspaces,
}: {
  tab: Tab;
  workspaces?: readonly Workspace[];
}) {
  const focus = usePaneFocus();
  const pane: Pane | null = drivenSessionPane(tab);
  const parentId = parentPaneId(pane ?? undefined);
  if (pane === null || parentId === undefined) return null;
  const parent =
    workspaces !== undefined
      ? sessionTitleIn(workspaces, parentId)
      : (focus?.find(parentId)?.title ?? undefined);
  const report = paneReport(pane);
  const lines = [
    `Sub-session of ${parent ?? ANOTHER_SESSION}`,
    ...(report === null ? [] : reportHistoryLines(report)),
  ];
  return (
    <span className="pill active-pill sub-session-pill" title={lines.join('\n')}>
      sub
    </span>
  );
}
