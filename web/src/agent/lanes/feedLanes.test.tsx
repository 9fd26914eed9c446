import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AgentEvent } from '../../core/events';
import { Feed } from '../Feed';
import type { FeedState } from '../feedState';
import { answered, asked, called, ev, said } from '../feedTestkit';
import { reduceEvents } from '../reducer';
import { failedLaneAlerts } from './laneMath';
import type { SubagentInfo } from '../feedState';

afterEach(cleanup);

const T = Date.UTC(2026, 11, 16, 9, 0, 0);

/** A Task call spawning lane `id` at `start` s, with `steps` reads, ended by `end` when given. */
function lane(
  id: string,
  start: number,
  steps: number,
  end?: { after: number; status: string; summary?: string },
) {
  const at = T + start * 1000;
  const events: AgentEvent[] = [
    called(at, `task-${id}`, 'Task', { summary: `lane ${id}` }),
    ev({
      type: 'subagent.started',
      at,
      task_id: id,
      call_id: `task-${id}`,
      description: `lane ${id}`,
      agent_type: 'Explore',
      depth: 0,
    }),
  ];
  for (let i = 0; i < steps; i += 1) {
    events.push(
      called(at + 10 + i, `${id}-s${i}`, 'Read', {
        summary: `src/f${i}.ts`,
        input: { file_path: `src/f${i}.ts` },
        parent_tool_use_id: `task-${id}`,
      }),
    );
  }
  if (end !== undefined) {
    events.push(
      ev({
        type: 'subagent.finished',
        at: at + end.after * 1000,
        task_id: id,
        status: end.status,
        duration_ms: end.after * 1000,
        ...(end.summary !== undefined ? { summary: end.summary } : {}),
      }),
      answered(at + end.after * 1000, `task-${id}`, { ok: end.status !== 'failed' }),
    );
  }
  return events;
}

function draw(feed: FeedState, quiet = false) {
  const onOpenLane = vi.fn();
  const onStopSubagent = vi.fn();
  render(
    <Feed
      feed={feed}
      quiet={quiet}
      now={T + 100_000}
      onOpenLane={onOpenLane}
      onStopSubagent={onStopSubagent}
    />,
  );
  // Only the feed's own units, not the rows inside a lane card.
  const units = within(screen.getByRole('log', { name: 'Agent feed' }))
    .getAllByRole('listitem')
    .filter((li) => li.parentElement?.hasAttribute('data-feed-items'));
  return { onOpenLane, onStopSubagent, units };
}

describe('lane cards in the full view', () => {
  it('stand after the item holding their spawning call, one card per anchor', () => {
    const feed = reduceEvents([
      asked(T, 'survey'),
      ...lane('a', 1, 0, { after: 10, status: 'completed' }),
      ...lane('b', 11, 0, { after: 10, status: 'completed' }),
      said(T + 30_000, 'halfway'),
      ...lane('c', 40, 0),
    ]);
    const { units } = draw(feed);
    expect(units.map((li) => li.dataset.item)).toEqual([
      'user',
      'steps',
      'lanes',
      'assistant',
      'steps',
      'lanes',
    ]);
    expect(within(units[2]!).getByRole('group', { name: '2 subagents' }).textContent).toContain(
      '2 done · 0 running',
    );
    // Back to back, the two never ran at once.
    expect(units[2]!.textContent).not.toContain('in parallel');
    expect(within(units[5]!).getByRole('group', { name: '1 subagents' }).textContent).toContain(
      '0 done · 1 running',
    );
  });

  it('says how many ran in parallel, and a lane opens to its newest steps and its actions', () => {
    const feed = reduceEvents([
      asked(T, 'survey'),
      ...lane('a', 1, 30, { after: 20, status: 'completed', summary: 'Read 30 files' }),
      ...lane('b', 5, 1),
    ]);
    const { units, onOpenLane, onStopSubagent } = draw(feed);
    const card = within(units.find((li) => li.dataset.item === 'lanes')!);
    expect(card.getByRole('group').textContent).toContain('1 done · 1 running · 2 in parallel');
    const head = card.getByRole('button', { name: /lane a/ });
    expect(head.getAttribute('aria-expanded')).toBe('false');
    expect(head.textContent).toContain('30 tool calls');
    fireEvent.click(head);
    const a = head.closest('li')!;
    expect(a.textContent).toContain('+ 18 more');
    const lines = a.querySelectorAll('.lane-step');
    expect(lines).toHaveLength(12);
    expect(lines[0]!.textContent).toContain('Read');
    expect(lines[0]!.textContent).toContain('src/f18.ts');
    expect(a.textContent).toContain('Report to parent Read 30 files');
    // A finished lane offers no Stop.
    expect(within(a).queryByRole('button', { name: 'Stop' })).toBeNull();
    fireEvent.click(within(a).getByRole('button', { name: 'Open in pane' }));
    expect(onOpenLane).toHaveBeenCalledWith('a');

    const b = card.getByRole('button', { name: /lane b/ });
    fireEvent.click(b);
    fireEvent.click(within(b.closest('li')!).getByRole('button', { name: 'Stop' }));
    expect(onStopSubagent).toHaveBeenCalledWith('b');
  });

  it('trails at the foot when the feed holds no tool row', () => {
    const feed = reduceEvents([
      asked(T, 'hi'),
      ev({
        type: 'subagent.started',
        at: T + 1,
        task_id: 'z',
        description: 'lane z',
        agent_type: 'x',
        depth: 0,
      }),
      said(T + 2, 'ok'),
    ]);
    const { units } = draw(feed);
    expect(units.map((li) => li.dataset.item)).toEqual(['user', 'assistant', 'lanes']);
  });
});

describe('failed lanes in the quiet view', () => {
  it('stand before the first item later than their start; with no such item, at the foot', () => {
    const feed = reduceEvents([
      asked(T, 'survey'),
      ...lane('a', 1, 1, { after: 5, status: 'failed', summary: 'no grammar file' }),
      ...lane('b', 2, 0, { after: 5, status: 'completed' }),
      said(T + 10_000, 'first answer'),
      asked(T + 20_000, 'again'),
      ...lane('c', 30, 0, { after: 5, status: 'failed' }),
      said(T + 40_000, 'second answer'),
    ]);
    const { units, onOpenLane } = draw(feed, true);
    const alerts = units.filter((li) => li.dataset.item === 'lane-alert');
    expect(alerts.map((li) => li.textContent)).toEqual([
      'lane a: sub-agent failed: no grammar fileOpen details',
      'lane c: sub-agent failedOpen details',
    ]);
    // Each stands just before the first item drawn after its lane started.
    const next = (li: HTMLElement) => li.nextElementSibling as HTMLElement;
    // The hidden steps are stamped with the lane's own start, so they are not later.
    expect(next(alerts[0]!).textContent).toContain('first answer');
    expect(next(alerts[1]!).textContent).toContain('second answer');
    expect(units.some((li) => li.dataset.item === 'lanes')).toBe(false);
    fireEvent.click(within(alerts[0]!).getByRole('button', { name: 'Open details' }));
    expect(onOpenLane).toHaveBeenCalledWith('a');
  });
});

describe('failedLaneAlerts', () => {
  const failed = (over: Partial<SubagentInfo>): SubagentInfo => ({
    taskId: 't',
    callId: 'call-t',
    description: 'Check',
    agentType: 'x',
    depth: 0,
    status: 'failed',
    startedAt: 50,
    parentId: null,
    startedTurn: 1,
    steps: [],
    ...over,
  });
  const items = [
    { at: 10, tools: [] },
    { at: 60, tools: [] },
  ];
  it.each([
    ['later than its start', failed({}), 1],
    ['a start of 0 goes to the foot', failed({ startedAt: 0 }), null],
    ['a start that is no time goes to the foot', failed({ startedAt: Number.NaN }), null],
    ['nothing later goes to the foot', failed({ startedAt: 70 }), null],
    ['"error" is a failure too', failed({ status: 'error' }), 1],
  ])('%s', (_, one, before) => {
    expect(failedLaneAlerts(items, [one])).toEqual([
      { lane: one, text: 'Check: sub-agent failed', before },
    ]);
  });
  it.each([
    ['a lane that did not fail', failed({ status: 'completed' })],
    ['a lane whose spawning row is shown', failed({})],
  ])('no alert for %s', (what, one) => {
    const shown = what.includes('shown')
      ? [{ at: 5, tools: [{ callId: 'call-t' } as never] }]
      : items;
    expect(failedLaneAlerts(shown, [one])).toEqual([]);
  });
});
