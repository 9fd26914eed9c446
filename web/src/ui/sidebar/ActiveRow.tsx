// One row of the Active list: who and where (vendor, workspace, machine, pills, the time), the
// session's name with its marks, and what it is doing, with its spend and either the prompt
// cache countdown (for Codex its cached share) or the state dot. The label is one button: a
// click opens the session, the context menu key, Shift+F10 or a right click open its menu.

import { liveMemberFor, pauseLineFor, usePauseRows } from '../../pause';
import { PausedRowMark } from '../pause/PauseViews';
import type { RowBinding } from '../kit/windowedList';
import { memo, useContext, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import {
  cacheCountdown,
  cacheSecondsLeft,
  cacheState,
  compactTokens,
  money,
  useCacheWindowSeconds,
} from '../../sessions/hud';
import { openWatchFromPill, type SessionBabysit } from '../../babysit/babysitting';
import type { BabysitLimits } from '../../babysit/watch';
import { SessionWatchPill } from '../../babysit/WatchPill';
import { SessionSchedulePill } from '../../schedules/SchedulePill';
import { HandoffMark } from '../../handoff/HandoffMark';
import { ActiveMeta } from '../../babysit/WatchWait';
import type { Workspace } from '../../core/types/machineState';
import type { EffectivePriority } from '../../sessions/boost';
import { sameRowTree } from '../../sessions/rowTree';
import { usePreferences } from '../../settings/preferences';
import { dotLabel, rowDetail, rowTime, type ActiveSession } from './activeSessions';
import { Stopped } from '../kit/glyphs';
import { CompactContext } from '../kit/layout';
import { DraftMark, FilteredMark, VendorGlyph } from '../marks/marks';
import { RowSwipeBacking, swipeRowProps, useRowSwipe, type RowSwipeActions } from '../kit/rowSwipe';
import { exitedTitle, TabUnreadMark } from './SessionRowBody';
import { BoostedPriorityPill, savedPriority, SubSessionPill } from './sessionPills';
import { SettledRemovalLine } from './SettledRemovalLine';
import { pickAttrs, useSessionPicked } from './sessionMultiSelect';
import '../kit/controls.css';
import './workspaceSection.css';
import { MachineChip } from '../machines/marks';
import { SessionBillingPill } from '../limits/billing';

/** The countdown until the prompt cache closes, coloured by the cache thresholds. */
export function CacheChip({
  expiresAt,
  estimated,
  now,
}: {
  expiresAt: number;
  estimated: boolean;
  now: number;
}) {
  const prefs = usePreferences();
  const windowSeconds = useCacheWindowSeconds();
  const countdown = cacheCountdown(expiresAt, now);
  if (countdown === null) return null;
  const tone = cacheState(
    cacheSecondsLeft(expiresAt, now),
    { amberPercent: prefs.amberPercent, rosePercent: prefs.rosePercent },
    windowSeconds,
  );
  const label = `Prompt cache closes in ${countdown}${estimated ? ', estimated' : ''}`;
  return (
    <span className="active-cache" data-tone={tone} role="img" aria-label={label} title={label}>
      {countdown}
    </span>
  );
}

const NO_SWIPE: RowSwipeActions = {};

const TAGS: Readonly<Record<string, { text: string; title: string }>> = {
  done: { text: 'Done', title: 'Done: the agent says this work is complete and ready to settle' },
  question: { text: 'Question', title: 'Question: the agent is waiting for your answer' },
};

/** The agent's own tag on the session, when it is one the row draws. */
function TagPill({ row }: { row: ActiveSession }) {
  const pane = row.tab.panes[0];
  const tag = typeof pane?.tag === 'string' ? TAGS[pane.tag] : undefined;
  if (tag === undefined) return null;
  const title =
    pane?.tag === 'question' && pane.question_for === 'parent'
      ? 'Question: the agent is waiting for its parent session'
      : tag.title;
  return (
    <span className="pill active-pill" title={title}>
      {tag.text}
    </span>
  );
}

export interface ActiveRowProps {
  row: ActiveSession;
  now: number;
  selected: boolean;
  /** Leave out the workspace name (the row sits under its project's header). */
  underProject?: boolean;
  showTokens: boolean;
  filtered?: boolean;
  /** The level the row shows, raised while its prompt cache runs out; its own when absent. */
  priority?: EffectivePriority;
  onSelect(row: ActiveSession): void;
  /** What a swipe of the row does on the phone, asked as it draws; nothing swipes without it. */
  swipeOf?(row: ActiveSession): RowSwipeActions;
  /** The machine's babysit entry points: its watch pill then opens the inspector. */
  babysit?: SessionBabysit | null;
  /** The row's machine's babysit limits and workspaces, from its slice. */
  babysitLimits?: BabysitLimits;
  machineWorkspaces?: readonly Workspace[];
  /** Its place in a windowed list (the Projects section's airy rows), and that list's length. */
  binding?: RowBinding;
  setSize?: number;
  onMenu?(
    row: ActiveSession,
    event: MouseEvent | KeyboardEvent,
    at: { x: number; y: number },
  ): void;
}

function sameValue(a: unknown, b: unknown): boolean {
  return (
    Object.is(a, b) ||
    (Array.isArray(a) &&
      Array.isArray(b) &&
      a.length === b.length &&
      a.every((x, i) => Object.is(x, b[i])))
  );
}

/** Two records with the same fields, each the same value (lists item by item). */
function sameFields(a: object | undefined, b: object | undefined): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) =>
    sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}

/**
 * Whether a row would draw the same: its session's fields, the time it shows, what it names from
 * its machine's tree, and every other prop but its handlers, which are called as they stand when
 * the person acts. The Active list builds its rows afresh on every frame of any machine; a row
 * whose session did not change is not drawn again.
 */
export function sameActiveRow(a: ActiveRowProps, b: ActiveRowProps): boolean {
  if (!sameFields(a.row, b.row) || !sameFields(a.priority, b.priority)) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)] as (keyof ActiveRowProps)[]);
  for (const key of keys) {
    if (key === 'row' || key === 'priority' || key === 'now' || key === 'swipeOf') continue;
    if (key === 'machineWorkspaces') {
      if (!sameRowTree(b.row.tab, a.machineWorkspaces, b.machineWorkspaces)) return false;
    } else if (!Object.is(a[key], b[key])) return false;
  }
  if (a.now === b.now) return true;
  // The clock moved: only the time the row shows, or a cache countdown, draws it again.
  if (a.row.cacheExpiresAt !== null) return false;
  const before = rowTime(a.row, a.now);
  const after = rowTime(b.row, b.now);
  return before?.text === after?.text && before?.title === after?.title;
}

function ActiveRowView({
  row,
  now,
  selected,
  underProject = false,
  showTokens,
  filtered = false,
  priority,
  onSelect,
  onMenu,
  swipeOf,
  babysit = null,
  babysitLimits,
  machineWorkspaces,
  binding,
  setSize,
}: ActiveRowProps) {
  const placed = binding ?? null;
  const style = placed?.style;
  const attach = placed?.attach;
  const tabIndex = placed?.tabIndex;
  const onFocus = placed?.onFocus;
  const position = placed === null ? undefined : placed.index + 1;
  const picked = useSessionPicked(row.machineId, row.tabId);
  const showCachePercent = usePreferences().showSessionCachePercent;
  const swipe = useRowSwipe(swipeOf?.(row) ?? NO_SWIPE, useContext(CompactContext));
  const time = rowTime(row, now);
  // While the session is part of a graceful pause, the pause line replaces the detail.
  const pauseRows = usePauseRows();
  const member =
    pauseRows === null
      ? null
      : (row.paneIds
          .map((id) => liveMemberFor(pauseRows, row.machineId, id))
          .find((m) => m !== null) ?? null);
  const detail = member !== null ? pauseLineFor(member) : rowDetail(row);
  const spend: string[] = [];
  if (showTokens && row.tokens > 0) spend.push(compactTokens(row.tokens));
  if (row.costUsd !== null) spend.push(money(row.costUsd));
  const cacheOpen = row.cacheExpiresAt !== null && row.cacheExpiresAt * 1000 > now;
  // Codex has no timed cache: its cached share of the prompt instead, unless turned off.
  const cachedShare =
    showCachePercent && row.cacheReadShare !== null
      ? `${Math.round(row.cacheReadShare * 100)}%`
      : null;
  const label = dotLabel(row);
  let end: ReactNode = null;
  if (row.parked || row.exited) {
    const pane = row.tab.panes[0];
    const title = row.parked || pane === undefined ? 'Parked' : exitedTitle(pane);
    end = (
      <span className="session-row-stopped" role="img" aria-label={title} title={title}>
        <Stopped size={12} />
      </span>
    );
  } else if (cacheOpen && row.cacheExpiresAt !== null) {
    end = <CacheChip expiresAt={row.cacheExpiresAt} estimated={row.cacheEstimated} now={now} />;
  } else if (cachedShare !== null) {
    end = (
      <span
        className="active-cache active-cache-share"
        title={`Codex read ${cachedShare} of its prompt from the cache`}
      >
        {`${cachedShare} cached`}
      </span>
    );
  } else if (member?.state === 'paused') {
    end = <PausedRowMark />;
  } else if (row.state !== 'idle' || row.needsAttention) {
    const state = row.needsAttention ? 'waiting' : row.state;
    end = (
      <span className="state-dot" data-state={state} role="img" aria-label={label} title={label} />
    );
  }
  // The tree's session row look (hover, selection, a dropped machine), with the Active marks.
  const classes = [
    'session-row',
    'active-row',
    (row.state === 'waiting' || row.needsAttention) && 'is-waiting',
    row.state === 'working' && !row.needsAttention && 'is-working',
    selected && 'is-selected',
    picked && 'is-picked',
    filtered && 'is-filtered',
    !row.connected && 'is-unreachable',
    swipe.active && 'row-swipe',
  ]
    .filter(Boolean)
    .join(' ');
  const openMenu = (event: MouseEvent | KeyboardEvent, at: { x: number; y: number }) =>
    onMenu?.(row, event, at);
  return (
    <li
      className={classes}
      data-machine={row.machineId}
      data-tab={row.tabId}
      aria-posinset={position}
      aria-setsize={position === undefined ? undefined : setSize}
      {...swipeRowProps(swipe, style)}
    >
      <RowSwipeBacking swipe={swipe} />
      <button
        type="button"
        className="plain-row active-row-label"
        ref={attach}
        tabIndex={tabIndex}
        onFocus={onFocus}
        data-testid="active-row"
        data-machine={row.machineId}
        data-tab={row.tabId}
        data-state={row.state}
        {...pickAttrs(row.machineId, row.tabId)}
        aria-current={selected || undefined}
        onClick={(event) => {
          // A click on the watch pill opens the inspector there instead of the session.
          if (!openWatchFromPill(event, row.tab, babysit)) onSelect(row);
        }}
        onContextMenu={(event) => openMenu(event, { x: event.clientX, y: event.clientY })}
        onKeyDown={(event) => {
          if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
            const box = event.currentTarget.getBoundingClientRect();
            openMenu(event, { x: box.left + 16, y: box.bottom });
          }
        }}
      >
        <span className="active-line">
          <span className="session-row-glyph">
            <VendorGlyph vendor={row.vendor} decorative />
          </span>
          {!underProject && <span className="active-workspace">{row.workspaceName}</span>}
          {row.chip !== undefined && <MachineChip name={row.chip} />}
          {row.unreachable !== undefined && (
            <span className="session-row-dropped">{row.unreachable}</span>
          )}
          <BoostedPriorityPill tab={row.tab} boost={priority ?? savedPriority(row.tab)} />
          <TagPill row={row} />
          <SubSessionPill tab={row.tab} workspaces={machineWorkspaces} />
          <span className="active-spacer" />
          {time !== null && (
            <span className="active-time" title={time.title}>
              {time.text}
            </span>
          )}
        </span>
        <span className="active-line">
          <span className="active-name">{row.name}</span>
          <HandoffMark tab={row.tab} />
          {filtered && <FilteredMark />}
          <TabUnreadMark machineId={row.machineId} tab={row.tab} />
          <DraftMark machineId={row.machineId} paneIds={row.paneIds} />
        </span>
        <span className="active-line active-detail-line">
          <ActiveMeta
            tab={row.tab}
            machineId={row.machineId}
            detail={detail}
            waiting={row.state === 'waiting'}
            idle={detail === 'idle'}
            limits={babysitLimits}
            workspaces={machineWorkspaces}
          />
          <SessionWatchPill
            tab={row.tab}
            machineId={row.machineId}
            limits={babysitLimits ?? babysit?.limits}
            interactive={babysit !== null}
            workspaces={machineWorkspaces}
          />
          <SessionSchedulePill tab={row.tab} />
          <SessionBillingPill
            agent={row.tab.panes.find((p) => p.agent !== undefined)?.agent}
            machineId={row.machineId}
            only="api"
          />
          {spend.length > 0 && <span className="active-spend">{spend.join(' · ')}</span>}
          {row.settled && row.tab.panes[0] !== undefined && (
            <SettledRemovalLine pane={row.tab.panes[0]} className="active-spend" />
          )}
          <span className="active-spacer" />
          {end}
        </span>
      </button>
    </li>
  );
}

export const ActiveRow = memo(ActiveRowView, sameActiveRow);
