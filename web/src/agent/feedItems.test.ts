// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { FeedRow, SessionSentRow, ThinkingRow, ToolRowData } from './feedState';
import {
  foldSteps,
  groupStatus,
  retryNextLabel,
  retryTimestamp,
  sentOutcomeLabel,
  shortVerb,
  stepCountLabel,
  thinkingLabel,
  toolMark,
  verbLine,
} from './feedItems';
import { historyGroups } from './history';
import { pluginCallVerb, questionLine, silentHintRowId, permissionVerb } from './feedReadings';

let next = 1;
function tool(name: string, over: Partial<ToolRowData> = {}): ToolRowData {
  const id = `r${next++}`;
  return {
    kind: 'tool',
    id,
    at: 1000,
    callId: `c-${id}`,
    name,
    summary: '',
    input: {},
    done: true,
    ok: true,
    ...over,
  };
}
const note = (id: string): FeedRow => ({ kind: 'note', id, at: 1, text: 'n' });

describe('step groups', () => {
  it('folds each run of tool rows into one group; any other row ends a run', () => {
    const a = tool('Read');
    const b = tool('Bash');
    const c = tool('Edit');
    const items = foldSteps([a, b, note('n1'), c]);
    expect(items.map((i) => (i.kind === 'steps' ? [i.id, i.rows.length] : i.row.id))).toEqual([
      [a.id, 2],
      'n1',
      [c.id, 1],
    ]);
  });

  const failed = tool('Bash', { ok: false });
  const running = tool('Bash', { done: false, ok: undefined });
  const stopped = tool('Bash', { interrupted: true });
  const waiting = tool('mcp__tarvo__run', {
    outcome: { status: 'failed', execution: { phase: 'running' } },
  });
  const refused = tool('mcp__tarvo__run', {
    outcome: { status: 'failed', execution: { phase: 'refused' } },
  });
  it.each([
    ['every step ok', [tool('Read'), tool('Bash')], 'done', ['ok', 'ok']],
    [
      'a failure outranks a later step still running',
      [failed, running],
      'failed',
      ['failed', 'running'],
    ],
    ['an interrupted step', [tool('Read'), stopped], 'failed', ['ok', 'failed']],
    ['a step still running', [tool('Read'), running], 'running', ['ok', 'running']],
    ['an outcome still waiting', [waiting], 'running', ['running']],
    ['an outcome of tone bad on a step the vendor called ok', [refused], 'failed', ['failed']],
  ])('%s', (_name, rows, status, marks) => {
    expect(groupStatus(rows)).toBe(status);
    expect(rows.map(toolMark)).toEqual(marks);
  });

  it.each([
    ['Bash', 'Bash'],
    ['mcp__quillet__quillet_create_task', 'quillet: create_task'],
    ['mcp__github__list_issues', 'github: list_issues'],
    ['mcp__srv__srv_', 'srv: srv_'],
    ['mcp____tool', 'mcp____tool'],
    ['mcp__server__', 'mcp__server__'],
    ['mcp__lonely', 'mcp__lonely'],
  ])('the short verb of %s is %s', (name, verb) => {
    expect(shortVerb(name)).toBe(verb);
  });

  it('writes the verb line from runs: three shown, the rest as an ellipsis, all in its title', () => {
    const five = Array.from({ length: 5 }, () => tool('Read'));
    expect(verbLine(five)).toEqual({ text: 'Read x5', title: 'Read x5' });
    const runs = [
      tool('Read'),
      tool('mcp__gh__gh_list'),
      tool('mcp__gh__gh_list'),
      tool('Bash'),
      tool('Edit'),
    ];
    expect(verbLine(runs)).toEqual({
      text: 'Read · gh: list x2 · Bash …',
      title: 'Read · mcp__gh__gh_list x2 · Bash · Edit',
    });
    // One step names itself and has no verb line.
    const one = [tool('mcp__gh__gh_list')];
    expect(verbLine(one)).toBeNull();
    expect(stepCountLabel(one)).toBe('gh: list');
    expect(stepCountLabel(runs)).toBe('5 steps');
  });

  it('keeps a group identity across prepends, and forgets it with the epoch', () => {
    const a = tool('Read');
    const b = tool('Bash');
    const first = historyGroups([a, b], new Map(), 0);
    const id = first.items[0]!.kind === 'steps' ? first.items[0]!.id : '';
    expect(id).toBe(`${a.id}:group:0`);
    // A prepended page brings a step in front of the group: the group keeps its id.
    const older = tool('Glob');
    const second = historyGroups([older, a, b], first.groups, 0);
    expect(second.items.map((i) => i.kind === 'steps' && i.id)).toEqual([id]);
    expect(second.groups.get(older.id)).toBe(id);
    expect(historyGroups([a, b], new Map(), 1).items[0]).toMatchObject({ id: `${a.id}:group:1` });
  });
});

describe('row lines', () => {
  const thinking = (over: Partial<ThinkingRow>): ThinkingRow => ({
    kind: 'thinking',
    id: 't',
    at: 10_000,
    groupId: 'g',
    tokens: 0,
    streaming: false,
    ...over,
  });
  it.each([
    [
      'streaming with a count',
      thinking({ streaming: true, tokens: 12 }),
      undefined,
      'Thinking · 12 tokens …',
    ],
    [
      'finished at the same moment as the next row',
      thinking({ tokens: 1500 }),
      note('n'),
      'Thought for 0 seconds · 1.5k tokens',
    ],
    ['finished, 0 tokens, no next row', thinking({}), undefined, 'Thought'],
  ])('thinking %s', (_name, row, after, label) => {
    const nextRow = after === undefined ? undefined : { ...after, at: row.at };
    expect(thinkingLabel(row, nextRow)).toBe(label);
  });

  it('measures thinking to the next row', () => {
    expect(thinkingLabel(thinking({ tokens: 1500 }), { ...note('n'), at: 13_400 })).toBe(
      'Thought for 3 seconds · 1.5k tokens',
    );
  });

  it.each([
    [undefined, 0, 'Next retry: not reported by Codex'],
    [1000, 1000, 'Waiting for Codex'],
    [61_000, 0, 'Next retry in 1m 1s'],
    [60_500, 0, 'Next retry in 1m 1s'],
    [59_001, 0, 'Next retry in 1m 0s'],
    [4_200, 0, 'Next retry in 5s'],
  ])('next retry at %s, now %s: %s', (at, now, label) => {
    expect(retryNextLabel(at, now)).toBe(label);
  });

  it('writes retry times in full, local, or says they are unavailable', () => {
    expect(retryTimestamp(new Date(2026, 2, 4, 9, 5, 7).getTime())).toBe('2026-03-04 09:05:07');
    expect(retryTimestamp(undefined)).toBe('Time unavailable');
  });

  const sent = (over: Partial<SessionSentRow>): SessionSentRow => ({
    kind: 'session_sent',
    id: 's',
    at: 1,
    to: { pane_id: 'p2', machine_id: '', title: 'Reviewer', vendor: 'codex' },
    message: 'hi',
    outcome: 'sent',
    sentAt: 1,
    ...over,
  });
  it.each([
    [sent({}), 'Handed to the Codex CLI'],
    [sent({ to: { pane_id: 'p', machine_id: '', title: '' } }), 'Handed to the CLI'],
    [sent({ reason: 'unconfirmed' }), 'Sent, not confirmed'],
    [sent({ outcome: 'queued' }), 'Queued, session is busy'],
    [sent({ outcome: 'refused', reason: 'denied by user' }), 'Not sent: approval declined'],
    [sent({ outcome: 'refused' }), 'Not sent'],
    [sent({ outcome: 'sending' }), 'Sending'],
  ])('a sent message reads %#', (row, label) => {
    expect(sentOutcomeLabel(row)).toBe(label);
  });

  it.each([
    ['allow', undefined, 'allowed'],
    ['deny', undefined, 'denied'],
    ['cancel', undefined, 'cancelled'],
    ['allow', 'timeout', 'expired'],
  ])('a permission %s by %s reads %s', (behavior, by, word) => {
    expect(permissionVerb(behavior, by)).toBe(word);
  });

  it('words questions and plugin decisions', () => {
    expect(questionLine(1, false)).toBe('Question waiting for your answer');
    expect(questionLine(3, true, 'allow')).toBe('3 questions answered');
    expect(questionLine(2, true, 'cancel')).toBe('2 questions skipped, turn stopped');
    expect(questionLine(2, true, 'deny')).toBe('2 questions skipped');
    expect(pluginCallVerb('session')).toBe('allowed for this session');
    expect(pluginCallVerb('__proto__')).toBe('denied');
  });

  it('gives the silent-CLI actions to the newest such error until the session does anything', () => {
    const silent = (id: string): FeedRow => ({
      kind: 'error',
      id,
      at: 1,
      message: 'quiet',
      fatal: false,
      reason: 'cli_silent',
    });
    expect(silentHintRowId([silent('e1'), note('n'), silent('e2'), note('m')])).toBe('e2');
    expect(silentHintRowId([silent('e1'), tool('Bash')])).toBeNull();
    expect(silentHintRowId([note('n')])).toBeNull();
  });
});
