// The words and buttons of the graceful pause sheet and strip, from the rows and summary alone,
// so every phase's wording is fixed here and the views only draw it.

import {
  hasNote,
  joinNames,
  type MemberState,
  type PauseBatch,
  type PauseMember,
  type PauseRow,
  type PauseSummary,
} from '../../pause';

export type Tone = 'ok' | 'work' | 'warn' | 'bad' | 'quiet';
export type StateIcon = 'spinner' | 'check' | 'warn' | 'ban' | 'play' | 'pause' | 'stop';

export interface MemberStateView {
  label: string;
  tone: Tone;
  icon: StateIcon;
  ready: boolean;
}

const clockOf = (ms: number): string => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};

export function memberState(member: PauseMember, batch: PauseBatch, now: number): MemberStateView {
  const v = (label: string, tone: Tone, icon: StateIcon, ready = false) => ({
    label,
    tone,
    icon,
    ready,
  });
  switch (member.state) {
    case 'requesting':
      return v('Asking...', 'quiet', 'spinner');
    case 'finishing':
      return batch.steer || member.steered
        ? v('Finishing its step', 'work', 'spinner')
        : v('Waiting for the turn', 'work', 'spinner');
    case 'paused':
      return hasNote(member)
        ? v('Paused, note saved', 'ok', 'check', true)
        : v('Held, was idle', 'ok', 'check', true);
    case 'blocked':
      return v('Blocked', 'warn', 'warn');
    case 'unsupported':
    case 'unavailable':
      return v('Not paused', 'quiet', 'ban');
    case 'resuming':
      return v('Resuming', 'work', 'spinner');
    case 'resumed':
      return (member.original.snoozed_until ?? 0) > now
        ? v('Stays paused: your snooze', 'quiet', 'pause')
        : v('Resumed', 'ok', 'play');
    case 'failed':
      return v('Could not resume', 'bad', 'warn');
    case 'stopped':
      return v('Stopped', 'quiet', 'stop');
  }
}

function blockerLine(b: { kind: string; label: string }): string {
  const label = b.label !== '' ? b.label : 'something';
  switch (b.kind) {
    case 'approval':
      return `Waiting for your answer: ${label}`;
    case 'tool':
      return `${label} still running; Tarvo will not stop it`;
    case 'background':
      return `${label} still running in the background`;
    default:
      return label;
  }
}

export function defaultSub(
  member: PauseMember,
  now: number,
  clock: (ms: number) => string = clockOf,
): string {
  switch (member.state) {
    case 'requesting':
      return 'Request sent, waiting for its answer';
    case 'finishing': {
      const tool = member.blockers?.find((b) => b.kind === 'tool' && b.label !== '');
      if (tool) return `Running ${tool.label}`;
      return member.steered ? 'Steered, writing its continuation note' : 'Working on its turn';
    }
    case 'paused':
      return 'Idle, held at once';
    case 'blocked':
      return 'Something keeps it from pausing safely';
    case 'resuming':
      return 'Resuming';
    case 'resumed': {
      const snooze = member.original.snoozed_until ?? 0;
      if (snooze > now) return `Your snooze until ${clock(snooze)} was there before the pause`;
      return member.steered ? 'Continued from its note' : 'Let go';
    }
    case 'unsupported':
      return 'Not covered by the pause: keeps running';
    case 'unavailable':
      return 'Tarvo could not reach it: keeps running';
    case 'failed':
      return 'The resume did not take';
    case 'stopped':
      return 'Stopped while paused; not started again';
  }
}

export interface RowModel {
  key: string;
  machineId: string;
  paneId: string;
  workspaceId: string;
  tabId: string;
  depth: 0 | 1;
  title: string;
  sub: string;
  vendor?: string;
  terminal: boolean;
  state: MemberStateView;
  emphasis?: 'blocked' | 'failed';
  action: 'arrow' | 'open' | 'retry';
}

/** What the tree says of one member's pane, when the shell can tell. */
export interface MemberLookup {
  title?: string;
  terminal?: boolean;
}

const RANK: Record<MemberState, number> = {
  failed: 0,
  blocked: 1,
  requesting: 2,
  finishing: 2,
  resuming: 2,
  paused: 3,
  resumed: 3,
  unsupported: 4,
  unavailable: 4,
  stopped: 4,
};

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function rowsOf(
  machineId: string,
  batch: PauseBatch,
  now: number,
  lookup: (machineId: string, paneId: string) => MemberLookup | null = () => null,
): RowModel[] {
  const ids = new Set(batch.members.map((m) => m.pane_id));
  const isChild = (m: PauseMember) =>
    m.parent_pane_id !== undefined && m.parent_pane_id !== m.pane_id && ids.has(m.parent_pane_id);
  const titleOf = (m: PauseMember) =>
    lookup(machineId, m.pane_id)?.title ??
    (m.vendor
      ? `${capital(m.vendor)} session`
      : m.state === 'unsupported'
        ? 'Terminal or observed CLI'
        : 'Session');
  const row = (m: PauseMember, depth: 0 | 1, parentTitle?: string): RowModel => {
    let sub: string;
    const firstNote = m.checkpoint?.split('\n').find((l) => l.trim() !== '');
    if (m.state === 'blocked' && m.blockers && !m.reason)
      sub = m.blockers.map(blockerLine).join('; ');
    else if (
      m.reason &&
      ['blocked', 'unsupported', 'unavailable', 'failed', 'stopped'].includes(m.state)
    )
      sub = m.reason;
    else if (firstNote) sub = firstNote.trim();
    else if (parentTitle !== undefined) sub = `Sub-session of ${parentTitle}`;
    else sub = defaultSub(m, now);
    const out: RowModel = {
      key: `${machineId}:${m.pane_id}`,
      machineId,
      paneId: m.pane_id,
      workspaceId: m.workspace_id,
      tabId: m.tab_id,
      depth,
      title: titleOf(m),
      sub,
      terminal: lookup(machineId, m.pane_id)?.terminal ?? (m.state === 'unsupported' && !m.vendor),
      state: memberState(m, batch, now),
      action: m.state === 'blocked' ? 'open' : m.state === 'failed' ? 'retry' : 'arrow',
    };
    if (m.vendor) out.vendor = m.vendor;
    if (m.state === 'blocked' || m.state === 'failed') out.emphasis = m.state;
    return out;
  };
  const tops = batch.members.filter((m) => !isChild(m));
  const kids = (p: PauseMember) =>
    batch.members
      .filter((m) => isChild(m) && m.parent_pane_id === p.pane_id)
      .sort((a, b) => RANK[a.state] - RANK[b.state]);
  const rankOf = (p: PauseMember) => Math.min(RANK[p.state], ...kids(p).map((k) => RANK[k.state]));
  return tops
    .map((m, i) => ({ m, i, r: rankOf(m) }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .flatMap(({ m }) => [row(m, 0), ...kids(m).map((k) => row(k, 1, titleOf(m)))]);
}

// ---- the sheet ---------------------------------------------------------------------------

export type SheetPhase = 'start' | 'preparing' | 'paused' | 'resuming' | 'failed';

export interface SheetAction {
  id: 'close' | 'pause' | 'cancel' | 'resume' | 'leave' | 'retry';
  label: string;
  primary: boolean;
  disabled?: boolean;
}

export interface SheetModel {
  phase: SheetPhase;
  chip: { label: string; tone: 'warning' | 'danger' } | null;
  hint: string;
  counts: { n: number; label: string; tone?: 'warning' | 'danger' }[];
  steer: { value: boolean; editable: boolean } | null;
  sections: { machineId: string; name: string; note: string; rows: RowModel[] }[];
  notes: string[];
  boxes: { tone: 'danger' | 'quiet'; lead: string; text: string }[];
  footNote: string | null;
  actions: SheetAction[];
  waiting: string | null;
}

export interface SheetInput {
  rows: readonly PauseRow[];
  summary: PauseSummary;
  failedLeft: boolean;
  steerDraft: boolean;
  now: number;
  busy?: boolean;
  lookup?: (machineId: string, paneId: string) => MemberLookup | null;
  isHere?: (machineId: string) => boolean;
  clock?: (ms: number) => string;
  pendingUpdate?: readonly string[] | null;
}

export const STEER_LABEL = 'Ask working agents to finish their step and leave a note';
export const STEER_HINT = 'Off: Tarvo only waits for each turn to end. Never stops a running tool.';

const LIVE = new Set(['preparing', 'paused', 'resuming']);
const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
const sessions = (n: number) => plural(n, 'session');

type BatchRow = Extract<PauseRow, { kind: 'batch' }>;
const batchRows = (rows: readonly PauseRow[]) =>
  rows.filter((r): r is BatchRow => r.kind === 'batch');
const tally = (rows: readonly BatchRow[], ...states: MemberState[]) =>
  rows.reduce((n, r) => n + states.reduce((k, s) => k + (r.batch.totals[s] ?? 0), 0), 0);

export function resumeLabel(batches: readonly PauseBatch[]): string {
  return batches.some(
    (b) => b.phase === 'paused' && b.members.some((m) => m.state === 'paused' && hasNote(m)),
  )
    ? 'Resume sessions'
    : 'End pause';
}

export function sheetPhase(summary: PauseSummary, failedLeft: boolean): SheetPhase {
  if (summary.preparing > 0) return 'preparing';
  if (summary.resuming > 0) return 'resuming';
  if (summary.paused > 0) return 'paused';
  if (summary.failedMembers > 0 && !failedLeft) return 'failed';
  return 'start';
}

export function pauseSheetModel(input: SheetInput): SheetModel {
  const { rows, summary, now } = input;
  const clock = input.clock ?? clockOf;
  const phase = sheetPhase(summary, input.failedLeft);
  const all = batchRows(rows);
  const shown = all.filter(
    (r) =>
      LIVE.has(r.batch.phase) ||
      ((phase === 'failed' || phase === 'resuming') && (r.batch.totals.failed ?? 0) > 0),
  );
  const unreached = rows.filter((r) => r.kind === 'unresolved' || r.kind === 'unsupported').length;
  const unavailable = tally(shown, 'unavailable');

  const boxes: SheetModel['boxes'] = [];
  const sections: SheetModel['sections'] = [];
  const notes: string[] = [];
  for (const r of rows) {
    if (r.kind === 'unsupported')
      boxes.push({
        tone: 'danger',
        lead: r.name,
        text: ' runs an older daemon that cannot pause; its sessions keep running.',
      });
    else if (r.kind === 'unresolved') {
      if (r.reason === 'loading')
        boxes.push({ tone: 'quiet', lead: r.name, text: ': asking for its pause state...' });
      else if (r.reason === 'failed')
        boxes.push({
          tone: 'danger',
          lead: r.name,
          text: `: ${r.message ?? 'Tarvo could not read its pause state.'}`,
        });
      else
        boxes.push({
          tone: 'danger',
          lead: `${r.name} is not connected`,
          text: r.last?.barrier
            ? `. It was paused when last heard from; Tarvo cannot tell what runs there now and retries when ${r.name} comes back.`
            : `. Its sessions are not paused and keep running. Tarvo retries when ${r.name} comes back.`,
        });
    } else if (r.kind === 'batch' && shown.includes(r)) {
      const here = input.isHere?.(r.machineId) ? 'this computer · ' : '';
      sections.push({
        machineId: r.machineId,
        name: r.name,
        note: `${here}${sessions(r.batch.members.length)}`,
        rows: rowsOf(r.machineId, r.batch, now, input.lookup),
      });
    } else if (phase !== 'start')
      notes.push(
        r.kind === 'batch' && r.batch.phase === 'resumed'
          ? `${r.name}: ${sessions(r.batch.members.length)} resumed.`
          : `${r.name} holds no pause; its sessions keep running.`,
      );
  }

  const counts: SheetModel['counts'] = [];
  const add = (n: number, label: string, tone?: 'warning' | 'danger') => {
    if (n > 0) counts.push(tone ? { n, label, tone } : { n, label });
  };
  if (phase !== 'start' && phase !== 'failed') {
    if (phase === 'resuming') {
      add(tally(shown, 'resumed'), 'resumed');
      add(tally(shown, 'resuming', 'paused'), 'still to resume');
      add(tally(shown, 'failed'), 'could not resume', 'danger');
    } else {
      add(tally(shown, 'paused'), phase === 'paused' ? 'paused or held' : 'ready');
      add(tally(shown, 'requesting', 'finishing'), 'still working');
      add(tally(shown, 'blocked'), 'blocked', 'warning');
    }
    add(unavailable, 'could not be reached', 'danger');
    add(tally(shown, 'unsupported'), 'not paused');
    add(
      shown.reduce((n, r) => n + (r.batch.excluded_settled ?? 0), 0),
      'settled, left alone',
    );
    add(unreached, unreached === 1 ? 'machine not reached' : 'machines not reached', 'danger');
  }

  const failed = tally(shown, 'failed');
  const danger = unreached > 0 || unavailable > 0 || summary.blockedMembers > 0 || failed > 0;
  const tone: 'warning' | 'danger' = danger ? 'danger' : 'warning';
  const chipLabel =
    phase === 'start'
      ? null
      : phase === 'preparing'
        ? 'Preparing'
        : phase === 'paused'
          ? summary.allPaused && unavailable === 0
            ? 'Paused'
            : 'Paused, not everywhere'
          : phase === 'resuming'
            ? 'Resuming'
            : `${failed} could not resume`;
  const chip =
    chipLabel === null
      ? null
      : { label: chipLabel, tone: phase === 'failed' ? ('danger' as const) : tone };

  const barrierNames = all.filter((r) => r.batch.barrier).map((r) => r.name);
  const starts = shown.map((r) => r.batch.started_at).filter((t) => t > 0);
  const readies = shown.map((r) => r.batch.ready_at ?? r.batch.started_at).filter((t) => t > 0);
  const ready = readies.length > 0 ? clock(Math.max(...readies)) : clock(now);
  let hint: string;
  if (phase === 'start') {
    const free = rows
      .filter((r) => r.kind === 'none' || (r.kind === 'batch' && !LIVE.has(r.batch.phase)))
      .map((r) => r.name);
    hint = `Tarvo asks every agent session on ${free.length > 0 ? joinNames(free) : 'no machine'} to finish safely; nothing resumes by itself.`;
  } else if (phase === 'preparing')
    hint = `Started ${clock(starts.length > 0 ? Math.min(...starts) : now)}. No new prompts, wakeups, schedules or deliveries start on ${joinNames(barrierNames)} until you resume. Incoming messages wait in order.`;
  else if (phase === 'paused') {
    const paused = tally(shown, 'paused');
    if (shown.some((r) => r.batch.recovered))
      hint = 'Paused since the pause record could not be read; nothing starts until you resume.';
    else if (unavailable > 0)
      hint = `${sessions(paused)} paused on ${joinNames(barrierNames)} since ${ready}; ${unavailable} could not be reached and ${unavailable === 1 ? 'keeps' : 'keep'} running. Nothing resumes by itself, not after an update or a restart.`;
    else
      hint = `${unreached === 0 ? 'Everything is paused' : 'Everything reached is paused'} since ${ready}: safe to update ${joinNames(barrierNames)}. Nothing resumes by itself, not after an update or a restart.`;
  } else if (phase === 'resuming')
    hint =
      'Resuming one session at a time, parents before their sub-sessions, each from its note. A session that stopped meanwhile is not started again.';
  else {
    const r = tally(shown, 'resumed');
    const ended = Math.max(0, ...shown.map((x) => x.batch.ended_at ?? 0));
    hint = `Resumed ${r} of ${r + failed} at ${clock(ended > 0 ? ended : now)}. Parents got their sub-session reports before any new turn. The pause stays up for ${failed === 1 ? 'the one below until it resumes' : `the ${failed} below until they resume`} or you leave it.`;
  }

  const preparingBatch = shown.find((r) => r.batch.phase === 'preparing');
  const steer =
    phase === 'start'
      ? { value: input.steerDraft, editable: true }
      : phase === 'preparing' && preparingBatch
        ? { value: preparingBatch.batch.steer, editable: false }
        : null;

  const label = resumeLabel(shown.map((r) => r.batch));
  const busy = input.busy === true;
  const act = (
    id: SheetAction['id'],
    text: string,
    primary = false,
    disabled = false,
  ): SheetAction =>
    id !== 'close' && (busy || disabled)
      ? { id, label: text, primary, disabled: true }
      : { id, label: text, primary };
  const actions: SheetAction[] =
    phase === 'start'
      ? [act('close', 'Close'), act('pause', 'Pause all sessions', true, !summary.canPause)]
      : phase === 'preparing'
        ? [act('cancel', 'Cancel preparation'), act('close', 'Close')]
        : phase === 'paused'
          ? [act('close', 'Close'), act('resume', label, true)]
          : phase === 'resuming'
            ? [act('close', 'Close'), ...(summary.paused > 0 ? [act('resume', label, true)] : [])]
            : [act('leave', 'Leave it paused'), act('retry', `Retry ${sessions(failed)}`, true)];

  return {
    phase,
    chip,
    hint,
    counts,
    steer,
    sections,
    notes,
    boxes,
    footNote: phase === 'preparing' ? 'Closing keeps the pause going.' : null,
    actions,
    waiting:
      input.pendingUpdate && input.pendingUpdate.length > 0
        ? `Waiting to update ${joinNames(input.pendingUpdate)}`
        : null,
  };
}

// ---- the strip ---------------------------------------------------------------------------

export type BannerActionId = 'details' | 'cancel' | 'resume' | 'retry' | 'leave' | 'callOff';

export interface BannerModel {
  tone: 'warning' | 'danger';
  icon: 'spinner' | 'pause' | 'alert';
  lead: string;
  detail: { text: string; tone?: 'warn' | 'bad' }[];
  actions: BannerActionId[];
  retryCount?: number;
  resumeLabel?: string;
}

export const RECOVERED_LEAD = 'Paused since the pause record could not be read';
export const RECOVERED_DETAIL = 'nothing starts until you resume';

/** "2 sessions need a permission, 1 still has a job running". */
function blockedSummary(members: readonly PauseMember[]): string {
  const groups: [number, string, string][] = [
    [0, 'needs a permission', 'need a permission'],
    [0, 'still has a job running', 'still have a job running'],
    [0, 'waits on an outside operation', 'wait on an outside operation'],
    [0, 'is blocked', 'are blocked'],
  ];
  for (const m of members) {
    const kinds = new Set((m.blockers ?? []).map((b) => b.kind));
    const g = kinds.has('approval')
      ? 0
      : kinds.has('background') || kinds.has('tool')
        ? 1
        : kinds.has('external')
          ? 2
          : 3;
    groups[g]![0] += 1;
  }
  return groups
    .filter(([n]) => n > 0)
    .map(([n, one, many], i) =>
      i === 0 ? `${sessions(n)} ${n === 1 ? one : many}` : `${n} ${n === 1 ? one : many}`,
    )
    .join(', ');
}

export function bannerModel(
  rows: readonly PauseRow[],
  summary: PauseSummary,
  failedLeft: boolean,
  pendingUpdate: readonly string[] | null = null,
  clock: (ms: number) => string = clockOf,
): BannerModel | null {
  const all = batchRows(rows);
  const live = all.filter((r) => LIVE.has(r.batch.phase));
  const coverable = (list: readonly BatchRow[]) =>
    list.reduce((n, r) => n + r.batch.members.length - (r.batch.totals.unsupported ?? 0), 0);
  const queued = pendingUpdate && pendingUpdate.length > 0 ? joinNames(pendingUpdate) : null;
  const withQueue = (m: BannerModel): BannerModel => {
    if (queued === null) return m;
    const [first, ...rest] = m.actions;
    return {
      ...m,
      detail: [...m.detail, { text: `updates ${queued} once every session there is paused` }],
      actions: [first!, 'callOff', ...rest],
    };
  };

  if (live.length === 0) {
    const lost = rows.filter(
      (r) =>
        r.kind === 'unresolved' &&
        r.last !== null &&
        LIVE.has(r.last.phase) &&
        r.last.phase !== 'resuming',
    );
    if (lost.length > 0)
      return withQueue({
        tone: 'danger',
        icon: 'alert',
        lead: `${joinNames(lost.map((r) => r.name))} not reached`,
        detail: [{ text: 'its pause state is not known; nothing was resumed' }],
        actions: ['details'],
      });
    const ended = all.filter(
      (r) => !r.batch.barrier && r.batch.phase !== 'resuming' && (r.batch.totals.failed ?? 0) > 0,
    );
    if (!failedLeft && ended.length > 0) {
      const failed = tally(ended, 'failed');
      return withQueue({
        tone: 'danger',
        icon: 'alert',
        lead: `${tally(ended, 'resumed')} of ${coverable(ended)} resumed`,
        detail: [{ text: `${failed} could not resume`, tone: 'bad' }],
        actions: ['details', 'retry', 'leave'],
        retryCount: failed,
      });
    }
    if (queued !== null)
      return {
        tone: 'warning',
        icon: 'spinner',
        lead: `Waiting to update ${queued}`,
        detail: [{ text: 'starts once every session there is paused' }],
        actions: ['details', 'callOff'],
      };
    return null;
  }

  const away = rows.filter((r) => r.kind === 'unresolved' || r.kind === 'unsupported');
  const awayRunning = away.filter((r) => !(r.kind === 'unresolved' && r.last?.barrier));
  const awayPaused = away.filter((r) => r.kind === 'unresolved' && r.last?.barrier);
  const unreachedParts: BannerModel['detail'] = [];
  if (awayRunning.length > 0)
    unreachedParts.push({
      text: `${joinNames(awayRunning.map((r) => r.name))} not reached, ${awayRunning.length === 1 ? 'its' : 'their'} sessions keep running`,
      tone: 'bad',
    });
  if (awayPaused.length > 0)
    unreachedParts.push({
      text: `${joinNames(awayPaused.map((r) => r.name))} not reached, paused when last heard from`,
      tone: 'bad',
    });
  const barrier = all.filter((r) => r.batch.barrier);
  const ready = tally(barrier, 'paused');
  const cover = coverable(barrier);

  const preparing = all.filter((r) => r.batch.phase === 'preparing');
  if (preparing.length > 0) {
    const blocked = preparing.flatMap((r) => r.batch.members.filter((m) => m.state === 'blocked'));
    if (blocked.length > 0)
      return withQueue({
        tone: 'danger',
        icon: 'alert',
        lead: 'Waiting on you:',
        detail: [
          { text: blockedSummary(blocked), tone: 'warn' },
          { text: `${ready} of ${cover} ready` },
          ...(away.length > 0
            ? [{ text: `${joinNames(away.map((r) => r.name))} not reached`, tone: 'bad' as const }]
            : []),
        ],
        actions: ['details', 'cancel'],
      });
    return withQueue({
      tone: away.length > 0 ? 'danger' : 'warning',
      icon: 'spinner',
      lead: `Finishing work: ${ready} of ${cover} ready`,
      detail: unreachedParts,
      actions: ['details', 'cancel'],
    });
  }

  if (summary.paused === 0) {
    const resuming = all.filter((r) => r.batch.phase === 'resuming');
    return withQueue({
      tone: away.length > 0 ? 'danger' : 'warning',
      icon: 'spinner',
      lead: `Resuming: ${tally(resuming, 'resumed')} of ${coverable(resuming)} continued`,
      detail: [{ text: 'parents get their reports first' }, ...unreachedParts],
      actions: ['details'],
    });
  }

  const paused = all.filter((r) => r.batch.phase === 'paused');
  const unavailable = tally(paused, 'unavailable');
  const unsupported = tally(paused, 'unsupported');
  const n = tally(paused, 'paused');
  const names = joinNames(paused.map((r) => r.name));
  const coverage: BannerModel['detail'] = [];
  if (unavailable > 0) coverage.push({ text: `${unavailable} could not be reached`, tone: 'bad' });
  if (unsupported > 0) coverage.push({ text: `${unsupported} not paused` });
  const base = {
    tone: (away.length > 0 || unavailable > 0 ? 'danger' : 'warning') as 'warning' | 'danger',
    icon: 'pause' as const,
    actions: ['details', 'resume'] as BannerActionId[],
    resumeLabel: resumeLabel(paused.map((r) => r.batch)),
  };
  if (paused.some((r) => r.batch.recovered))
    return withQueue({
      ...base,
      lead: RECOVERED_LEAD,
      detail: [{ text: RECOVERED_DETAIL }, ...coverage, ...unreachedParts],
    });
  if (paused.some((r) => r.batch.origin === 'update'))
    return withQueue({
      ...base,
      lead: `${sessions(n)} paused`,
      detail: [
        { text: `paused for the daemon update on ${names}; sessions stay paused until you resume` },
        ...coverage,
        ...unreachedParts,
      ],
    });
  if (summary.allPaused && unavailable === 0) {
    const readies = paused.map((r) => r.batch.ready_at ?? 0).filter((t) => t > 0);
    return withQueue({
      ...base,
      lead:
        n !== 1 && unsupported === 0
          ? `All ${n} sessions paused on ${names}`
          : `${sessions(n)} paused on ${names}`,
      detail: [
        ...coverage,
        {
          text:
            readies.length > 0
              ? `since ${clock(Math.max(...readies))}, safe to update`
              : 'safe to update',
        },
      ],
    });
  }
  return withQueue({
    ...base,
    lead: `${sessions(n)} paused on ${names}`,
    detail: [...coverage, ...unreachedParts],
  });
}
