import { describe, expect, it } from 'vitest';
import { foldSteps } from '../feedItems';
import type { FeedRow, SubagentInfo, ToolRowData } from '../feedState';
import { lanePeakParallel, laneAnchors, laneCounts, laneSteps } from './laneMath';

const lane = (taskId: string, startedAt: number, durationMs?: number, status = 'completed') =>
  ({
    taskId,
    description: taskId,
    agentType: 'general',
    depth: 0,
    status,
    startedAt,
    parentId: null,
    startedTurn: 1,
    steps: [],
    ...(durationMs === undefined ? {} : { durationMs }),
  }) as SubagentInfo;

const tool = (id: string, callId: string): ToolRowData =>
  ({
    id,
    kind: 'tool',
    callId,
    name: 'Task',
    summary: '',
    input: {},
    done: true,
    at: 0,
  }) as unknown as ToolRowData;

const text = (id: string): FeedRow =>
  ({
    id,
    kind: 'assistant',
    text: 'hi',
    groupId: 'g',
    streaming: false,
    at: 0,
  }) as unknown as FeedRow;

describe('lanePeakParallel', () => {
  it.each([
    ['three back to back', [lane('a', 0, 10), lane('b', 10, 10), lane('c', 20, 10)], 1],
    ['two overlapping', [lane('a', 0, 10), lane('b', 5, 10)], 2],
    ['a 0 ms lane next to one starting 1 ms later', [lane('a', 0, 0), lane('b', 1, 5)], 1],
    ['a 0 ms lane inside another', [lane('a', 0, 10), lane('b', 5, 0)], 2],
    ['a running lane never ends', [lane('a', 0, undefined, 'running'), lane('b', 1000, 5)], 2],
  ])('%s', (_, lanes, peak) => {
    expect(lanePeakParallel(lanes)).toBe(peak);
  });

  it('counts the lanes not running as done', () => {
    const counts = laneCounts([
      lane('a', 5, 1),
      { ...lane('b', 2), status: 'running', tokens: 40 },
    ]);
    expect(counts).toMatchObject({ total: 2, done: 1, running: 1, tokens: 40, earliestStart: 2 });
  });
});

describe('laneAnchors', () => {
  it('places a lane after its spawning call', () => {
    const items = foldSteps([text('r1'), tool('r2', 'call-a'), text('r3'), tool('r4', 'call-b')]);
    const a = { ...lane('a', 0), callId: 'call-a' };
    expect(laneAnchors(items, [a]).map((x) => x.after)).toEqual([1]);
  });

  it('uses the task id when no call is named', () => {
    const items = foldSteps([tool('r1', 't1'), text('r2'), tool('r3', 'x')]);
    expect(laneAnchors(items, [lane('t1', 0)])[0]?.after).toBe(0);
  });

  it('puts a lane whose call is not in the feed after the last tool item', () => {
    const items = foldSteps([tool('r1', 'x'), text('r2'), tool('r3', 'y'), text('r4')]);
    expect(laneAnchors(items, [lane('gone', 0), lane('gone2', 1)])).toEqual([
      { after: 2, lanes: [lane('gone', 0), lane('gone2', 1)] },
    ]);
  });

  it('trails at the foot with no tool row at all', () => {
    expect(laneAnchors(foldSteps([text('r1')]), [lane('a', 0)])[0]?.after).toBeNull();
  });
});

describe('laneSteps', () => {
  const steps = Array.from({ length: 30 }, (_, i) => tool(`s${i}`, `c${i}`));
  it('shows the newest 12 and says how many more', () => {
    const { shown, more } = laneSteps(steps);
    expect(more).toBe('+ 18 more');
    expect(shown.map((s) => s.id)).toEqual(steps.slice(18).map((s) => s.id));
  });
  it('says nothing more at 12', () => {
    expect(laneSteps(steps.slice(0, 12)).more).toBeNull();
  });
});
