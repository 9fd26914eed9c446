// The session's folder tabs on the composer's top edge: their fixed order, names, the builders
// that give each tab (or nothing) from its feature's readings, the short countdown, which tabs
// fold into More when the strip is short of room, and which drawer is open.

import type { WatchView } from '../../babysit/watch';
import { refKey } from '../../core/stateTree';
import type { PaneSchedule } from '../../schedules/schedule';
import { workSummary, type AgentRow, type ScriptRow } from '../work';

export const PANEL_KINDS = [
  'subs',
  'babysit',
  'card',
  'agents',
  'scripts',
  'schedule',
  'parent',
  'blocks',
  'cards',
  'artifacts',
] as const;
export type PanelKind = (typeof PANEL_KINDS)[number];

export type PanelGlyph =
  'tree' | 'eye' | 'board' | 'robot' | 'terminal' | 'clock' | 'bent' | 'lock' | 'checklist' | 'app';

export const PANEL_NAMES: Readonly<Record<PanelKind, { name: string; glyph: PanelGlyph }>> = {
  subs: { name: 'Sub-sessions', glyph: 'tree' },
  babysit: { name: 'Babysit', glyph: 'eye' },
  card: { name: 'Working card', glyph: 'board' },
  agents: { name: 'Sub-agents', glyph: 'robot' },
  scripts: { name: 'Scripts', glyph: 'terminal' },
  schedule: { name: 'Schedule', glyph: 'clock' },
  parent: { name: 'Parent session', glyph: 'bent' },
  blocks: { name: 'Blocking', glyph: 'lock' },
  cards: { name: 'Blocking cards', glyph: 'checklist' },
  artifacts: { name: 'Artifacts', glyph: 'app' },
};

export type TabTone = 'ok' | 'warn' | 'err' | 'live' | 'quiet';

export interface TabState {
  text: string;
  tone: TabTone;
  /** Replaces the text in the accessible name. */
  spoken?: string;
}

export interface PanelTab {
  kind: PanelKind;
  label: string;
  title: string;
  state?: TabState;
  attention?: 'warn' | 'fail';
  done?: boolean;
  busy?: boolean;
}

/** The tab's accessible name: its label and its state's spoken words, else its text. */
export function tabName(tab: PanelTab): string {
  const state = tab.state?.spoken ?? tab.state?.text;
  return state === undefined || state === '' ? tab.label : `${tab.label}, ${state}`;
}

/** "0:59", "59:59", "1 h": whole seconds to go, rounded up, never below 0. */
export function shortCountdown(at: number, now: number): string {
  const left = Math.max(0, Math.ceil((at - now) / 1000));
  if (left >= 3600) return `${Math.round(left / 3600)} h`;
  return `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}`;
}

/** "JD": the first letters of the first two words of the first name, "+N" for the others. */
export function initials(names: readonly string[]): string {
  const first = names[0];
  if (first === undefined) return '';
  const letters = first
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => word.charAt(0).toUpperCase())
    .join('');
  return names.length > 1 ? `${letters} +${names.length - 1}` : letters;
}

// ---- Sub-sessions ----------------------------------------------------------------------------

export interface SubTally {
  total: number;
  done: number;
  failed: number;
  needsYou: number;
  workingNow: number;
  babysitting: number;
}

export const SUBTALLY_EMPTY: Readonly<SubTally> = {
  total: 0,
  done: 0,
  failed: 0,
  needsYou: 0,
  workingNow: 0,
  babysitting: 0,
};

export function subsTab(tally: SubTally, summary: string): PanelTab | null {
  if (tally.total === 0) return null;
  const count = `${tally.done}/${tally.total}`;
  const spokenCount = `${tally.done} of ${tally.total} done`;
  const tab: PanelTab = { kind: 'subs', label: 'Sub-sessions', title: summary };
  if (tally.failed > 0) {
    tab.state = {
      text: `${count} · ${tally.failed} failed`,
      spoken: `${spokenCount}, ${tally.failed} failed`,
      tone: 'err',
    };
    tab.attention = 'fail';
  } else if (tally.needsYou > 0) {
    tab.state = {
      text: `${count} · ${tally.needsYou} needs you`,
      spoken: `${spokenCount}, ${tally.needsYou} needs you`,
      tone: 'warn',
    };
    tab.attention = 'warn';
  } else {
    tab.state = {
      text: count,
      spoken: spokenCount,
      tone: tally.done === tally.total ? 'ok' : 'live',
    };
  }
  if (tally.workingNow > 0) tab.busy = true;
  return tab;
}

// ---- Babysit ---------------------------------------------------------------------------------

export interface BabysitReading {
  view: WatchView;
  expired: boolean;
  /** When the next check is due, when known. */
  nextCheckAt?: number;
  targets: string;
}

export function babysitTab(watch: BabysitReading | null, now: number): PanelTab | null {
  if (watch === null) return null;
  const tab: PanelTab = {
    kind: 'babysit',
    label: 'Babysit',
    title: `Babysitting ${watch.targets}`,
  };
  const next = watch.nextCheckAt === undefined ? undefined : shortCountdown(watch.nextCheckAt, now);
  const { view } = watch;
  switch (view.tone) {
    case 'done':
      tab.state = { text: 'done', tone: 'quiet' };
      tab.done = true;
      break;
    case 'attention':
      if (watch.expired) {
        tab.state = { text: 'Expired', tone: 'quiet' };
      } else {
        const word = view.stale ? 'checks late' : 'needs attention';
        tab.state = { text: next === undefined ? word : `${word} · ${next}`, tone: 'warn' };
      }
      tab.attention = 'warn';
      break;
    case 'paused':
      tab.state = { text: 'paused', tone: 'quiet' };
      break;
    case 'held':
      tab.state = { text: view.count > 0 ? `${view.count} held` : 'held', tone: 'quiet' };
      break;
    default:
      tab.state = { text: next === undefined ? 'watching' : `next ${next}`, tone: 'live' };
  }
  return tab;
}

// ---- Working card and blocking cards ---------------------------------------------------------

export interface CardTabReading {
  /** The session's primary card, with what the board answered for that reference. */
  primary?: { ref: string; title?: string; done: boolean; assignees?: readonly string[] };
  /** How many other cards the session holds. */
  others: number;
  /** The attention word when a card needs the person. */
  attention?: string;
}

const cardCount = (n: number) => `${n} ${n === 1 ? 'card' : 'cards'}`;

export function cardTab({ primary, others, attention }: CardTabReading): PanelTab | null {
  if (primary === undefined) {
    if (others === 0) return null;
    const title = `${cardCount(others)} of this session, none primary`;
    if (attention !== undefined)
      return {
        kind: 'card',
        label: `Cards ${others}`,
        title,
        state: { text: attention, tone: 'warn' },
        attention: 'warn',
      };
    return { kind: 'card', label: 'Cards', title, state: { text: String(others), tone: 'quiet' } };
  }
  const more = others === 0 ? '' : ` and ${others} more ${others === 1 ? 'card' : 'cards'}`;
  const tab: PanelTab = {
    kind: 'card',
    label: others === 0 ? primary.ref : `${primary.ref} +${others}`,
    title: `${primary.ref}${primary.title === undefined ? '' : ` ${primary.title}`}${more}`,
  };
  if (attention !== undefined) {
    tab.state = { text: attention, tone: 'warn' };
    tab.attention = 'warn';
  } else if (primary.done) tab.state = { text: 'done', tone: 'ok' };
  else if (primary.assignees !== undefined && primary.assignees.length > 0)
    tab.state = { text: initials(primary.assignees), tone: 'quiet' };
  return tab;
}

export interface CardsTabReading {
  summary: string;
  done: number;
  total: number;
  pending: number;
  /** Why the person must act, when only the person can fix it. */
  attention?: string;
}

export function cardsTab(reading: CardsTabReading | null): PanelTab | null {
  if (reading === null) return null;
  const tab: PanelTab = { kind: 'cards', label: 'Blocking cards', title: reading.summary };
  if (reading.attention !== undefined) {
    tab.state = { text: reading.attention, tone: 'warn' };
    tab.attention = 'warn';
    return tab;
  }
  const settled = reading.pending === 0;
  tab.state = { text: `${reading.done}/${reading.total}`, tone: settled ? 'ok' : 'live' };
  if (settled) tab.done = true;
  return tab;
}

// ---- Sub-agents and scripts ------------------------------------------------------------------

export interface WorkflowProgress {
  finished: number;
  total: number;
}

function workTab(
  kind: 'agents' | 'scripts',
  rows: readonly (AgentRow | ScriptRow)[],
  nouns: [string, string],
): PanelTab | null {
  if (rows.length === 0) return null;
  const tab: PanelTab = { kind, label: PANEL_NAMES[kind].name, title: workSummary(rows) };
  const failed = rows.filter((row) => row.outcome === 'failed').length;
  const running = rows.filter((row) => row.outcome === 'running').length;
  if (failed > 0) {
    tab.state = { text: `${failed} failed`, tone: 'err' };
    tab.attention = 'fail';
  } else if (running > 0) {
    tab.state = { text: String(running), spoken: `${running} running`, tone: 'live' };
    tab.busy = true;
    tab.title = `${running} ${running === 1 ? nouns[0] : nouns[1]} running`;
  } else {
    tab.state = { text: 'done', tone: 'quiet' };
    tab.done = true;
  }
  return tab;
}

export function agentsTab(
  rows: readonly AgentRow[],
  workflow: WorkflowProgress | null = null,
): PanelTab | null {
  const tab = workTab('agents', rows, ['sub-agent', 'sub-agents']);
  if (tab === null || workflow === null || tab.attention === 'fail') return tab;
  tab.state = {
    text: `${workflow.finished}/${workflow.total}`,
    spoken: `${workflow.finished} of ${workflow.total} workflow agents finished`,
    tone: 'live',
  };
  tab.done = false;
  return tab;
}

export function scriptsTab(rows: readonly ScriptRow[]): PanelTab | null {
  return workTab('scripts', rows, ['script', 'scripts']);
}

// ---- Schedule --------------------------------------------------------------------------------

const pad = (n: number) => String(n).padStart(2, '0');
const clock = (at: Date) => `${pad(at.getHours())}:${pad(at.getMinutes())}`;
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

/** "in 4:10" when today and ahead, "09:30" when earlier today, else "Thu 09:30". */
export function nextRunShort(at: number, now: number): string {
  const run = new Date(at);
  const today = new Date(now).toDateString() === run.toDateString();
  if (today && at > now) return `in ${shortCountdown(at, now)}`;
  if (today) return clock(run);
  return `${WEEKDAYS[run.getDay()]} ${clock(run)}`;
}

/** A scheduled run under an hour away today: the clock ticks every second for it. */
export function scheduleCountsDown(
  schedule: Pick<PaneSchedule, 'status' | 'next_due'>,
  now: number,
) {
  const at = schedule.next_due;
  if (schedule.status !== 'scheduled' || at === undefined || at <= now) return false;
  return at - now < 3_600_000 && new Date(at).toDateString() === new Date(now).toDateString();
}

function scheduleState(schedule: PaneSchedule, now: number): TabState {
  switch (schedule.status) {
    case 'attention':
      return { text: 'needs attention', tone: 'warn' };
    case 'paused':
      return { text: 'paused', tone: 'quiet' };
    case 'running':
    case 'pending':
      return { text: schedule.status, tone: 'live' };
    default: {
      const at = schedule.next_due;
      return {
        text: at === undefined ? 'scheduled' : `next ${nextRunShort(at, now)}`,
        tone: 'live',
      };
    }
  }
}

/**
 * The pane's live schedules, else its first ended one not dismissed; `runText` gives the zoned
 * run text (full date, 24-hour time and zone) for a schedule's next run.
 */
export function scheduleTab(
  live: readonly PaneSchedule[],
  ended: PaneSchedule | undefined,
  now: number,
  runText: (schedule: PaneSchedule) => string | undefined,
): PanelTab | null {
  const first = live[0] ?? ended;
  if (first === undefined) return null;
  const run = first.status === 'scheduled' ? runText(first) : undefined;
  const tab: PanelTab = {
    kind: 'schedule',
    label: live.length > 1 ? 'Schedules' : 'Schedule',
    title: run === undefined ? 'Schedule' : `Schedule · next run ${run}`,
  };
  if (live.length === 0) {
    tab.state = { text: first.status === 'completed' ? 'done' : first.status, tone: 'quiet' };
    tab.done = true;
    return tab;
  }
  const state = scheduleState(first, now);
  if (state.tone === 'warn') tab.attention = 'warn';
  if (live.length > 1) {
    tab.state = {
      text: `${live.length} · ${state.text}`,
      spoken: `${live.length} schedules, ${state.text}`,
      tone: state.tone,
    };
    tab.title = `${live.length} schedules${run === undefined ? '' : ` · next run ${run}`}`;
  } else tab.state = state;
  return tab;
}

// ---- Parent and blocking ---------------------------------------------------------------------

export interface ParentReading {
  /** The parent's title; none when the parent is not known. */
  title?: string;
  exited: boolean;
  /** The parent's live state words. */
  stateWords?: string;
}

export function parentTab(parent: ParentReading | null): PanelTab | null {
  if (parent === null) return null;
  const name =
    parent.title === undefined || parent.title === ''
      ? 'Sub-session'
      : `Sub-session of ${parent.title}`;
  const tab: PanelTab = { kind: 'parent', label: name, title: name };
  const text = parent.exited ? 'exited' : parent.stateWords;
  if (text !== undefined && text !== '') tab.state = { text, tone: 'quiet' };
  return tab;
}

export interface BlockSentence {
  /** "blocked by", "was blocked by", "blocks". */
  words: string;
  title: string;
}

export function blocksTab(lines: readonly BlockSentence[]): PanelTab | null {
  if (lines.length === 0) return null;
  const sentences = lines.map(
    (line) => `${line.words.charAt(0).toUpperCase()}${line.words.slice(1)} ${line.title}`,
  );
  const tab: PanelTab = {
    kind: 'blocks',
    label: sentences.length === 1 ? (sentences[0] ?? '') : 'Blocking',
    title: sentences.join('\n'),
  };
  const waiting = lines.some((line) => line.words === 'blocked by');
  const blocking = lines.some((line) => line.words === 'blocks');
  if (waiting) tab.state = { text: 'waiting', tone: 'warn' };
  else if (lines.length > 1) tab.state = { text: String(lines.length), tone: 'quiet' };
  if (!waiting && !blocking) tab.done = true;
  return tab;
}

// ---- Artifacts -------------------------------------------------------------------------------

export interface ArtifactCounts {
  made: number;
  linked: number;
  newComments: number;
}

export function artifactsTab({ made, linked, newComments }: ArtifactCounts): PanelTab | null {
  if (made === 0 && linked === 0) return null;
  const parts: string[] = [];
  if (made > 0) parts.push(`${made} made in this chat`);
  if (linked > 0) parts.push(`${linked} linked`);
  const tab: PanelTab = {
    kind: 'artifacts',
    label: 'Artifacts',
    title: `Artifacts: ${parts.join(', ')}`,
  };
  if (newComments > 0) {
    tab.state = { text: `${newComments} new comment${newComments > 1 ? 's' : ''}`, tone: 'warn' };
    return tab;
  }
  const text =
    made > 0 && linked > 0
      ? `${made} · ${linked} linked`
      : made > 0
        ? String(made)
        : `${linked} linked`;
  tab.state = { text, tone: 'quiet' };
  if (made > 0) tab.state.spoken = parts.join(', ');
  return tab;
}

// ---- Folding ---------------------------------------------------------------------------------

/**
 * The tabs folded into More, from the right, while the rest plus More do not fit: never a tab
 * that needs attention nor the open one. Each tab counts its last drawn width plus the gap. A
 * phone scrolls the strip instead of folding.
 */
export function foldFor(
  tabs: readonly PanelTab[],
  open: PanelKind | null,
  widths: Readonly<Partial<Record<PanelKind, number>>>,
  room: number,
  moreWidth: number,
  gap: number,
  phone: boolean,
): PanelKind[] {
  if (phone) return [];
  const width = (tab: PanelTab) => (widths[tab.kind] ?? 0) + gap;
  let used = tabs.reduce((sum, tab) => sum + width(tab), 0);
  if (used <= room) return [];
  const folded: PanelKind[] = [];
  used += moreWidth + gap;
  for (let i = tabs.length - 1; i >= 0 && used > room; i -= 1) {
    const tab = tabs[i];
    if (tab === undefined || tab.attention !== undefined || tab.kind === open) continue;
    folded.unshift(tab.kind);
    used -= width(tab);
  }
  return folded;
}

// ---- Open drawer -----------------------------------------------------------------------------

export const PANEL_OPEN_PREFIX = 'tarvo.panels.open.';
export const SUBSTRIP_OPEN_PREFIX = 'tarvo.substrip.open.';

/** Keyed by machine and pane: a pane id is unique only on its own machine. */
export function subStripOpenKey(machineId: string, paneId: string): string {
  return `${SUBSTRIP_OPEN_PREFIX}${refKey(machineId, paneId)}`;
}

export function panelOpenKey(machineId: string, paneId: string, kind: PanelKind): string {
  return kind === 'subs'
    ? subStripOpenKey(machineId, paneId)
    : `${PANEL_OPEN_PREFIX}${kind}.${refKey(machineId, paneId)}`;
}

/** Drawn from the feed, which starts empty after a remount. */
const FEED_DRAWN: ReadonlySet<PanelKind> = new Set(['agents', 'scripts', 'artifacts']);

/**
 * The open drawer and the flags to clear: the first kind in the fixed order whose flag is set
 * and whose tab is shown. A remembered kind whose tab is gone is cleared, except a feed-drawn one
 * this mount has not drawn yet.
 */
export function openRule(
  flags: ReadonlySet<PanelKind>,
  shown: ReadonlySet<PanelKind>,
  drawnThisMount: ReadonlySet<PanelKind>,
): { open: PanelKind | null; forget: PanelKind[] } {
  const forget: PanelKind[] = [];
  let open: PanelKind | null = null;
  for (const kind of PANEL_KINDS) {
    if (!flags.has(kind)) continue;
    if (shown.has(kind)) {
      if (open === null) open = kind;
    } else if (!FEED_DRAWN.has(kind) || drawnThisMount.has(kind)) forget.push(kind);
  }
  return { open, forget };
}
