import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import type { WorkflowRunInfo } from '../feedTypes';
import type { SubagentInfo, ToolRowData } from '../feedState';
import type { AgentRow } from '../work';
import { RUN_CUT, WorkflowRunRows } from './WorkflowRunRows';
import { SubagentLaneView } from './SubagentLaneView';

afterEach(cleanup);

const row: AgentRow = {
  taskId: 'w',
  description: 'Rewrite the errors',
  startedAt: 0,
  running: true,
  status: 'running',
  outcome: 'running',
};

const run = (over: Partial<WorkflowRunInfo> = {}): WorkflowRunInfo => ({
  name: 'Error rewrite',
  status: 'running',
  phases: [
    { index: 1, title: 'Draft' },
    { index: 2, title: 'Review' },
  ],
  agents: [
    { index: 0, state: 'done', phase: 1, label: 'Drafter', tokens: 2400, duration_ms: 61_000 },
    { index: 1, state: 'running', phase: 2, model: 'haiku', runningSince: 1000 },
    { index: 2, state: 'queued', phase: 2, label: 'Second reviewer' },
  ],
  truncated: false,
  ...over,
});

/** The run as the drawer holds it, its picture replaceable as new updates arrive. */
function Rows({ first, onStop }: { first: WorkflowRunInfo; onStop?: () => void }) {
  const [shown, setShown] = useState(first);
  return (
    <DialogStackProvider>
      <button
        type="button"
        onClick={() => setShown(run({ phases: [{ index: 2, title: 'Review' }] }))}
      >
        drop draft
      </button>
      <WorkflowRunRows
        row={row}
        run={shown}
        elapsed={5000}
        now={11_000}
        actions={{ onOpen: () => {}, onDismiss: () => {}, ...(onStop ? { onStop } : {}) }}
      />
    </DialogStackProvider>
  );
}

const phases = () => screen.getByRole('radiogroup', { name: 'Phases of Error rewrite' });
const agents = () =>
  within(screen.getByRole('list', { name: 'Agents of Error rewrite' }))
    .getAllByRole('listitem')
    .map((li) => li.textContent);

describe('WorkflowRunRows', () => {
  it('opens on the running phase, keeps a picked phase while the run has it, then falls back', () => {
    render(<Rows first={run()} />);
    expect(
      within(phases())
        .getAllByRole('radio')
        .map((r) => r.textContent),
    ).toEqual(['Draft 1/1', 'Review 0/2']);
    expect(within(phases()).getByRole('radio', { checked: true }).textContent).toBe('Review 0/2');
    expect(agents()).toEqual(['RunningAgent 1haiku · 10s', 'QueuedSecond reviewer']);
    expect(
      screen.getByText('1 of 3 agents finished, 1 running, 1 queued, 2k tokens, 5s'),
    ).toBeTruthy();

    fireEvent.click(within(phases()).getByRole('radio', { name: 'Draft 1/1' }));
    expect(agents()).toEqual(['FinishedDrafter2k tokens · 1m 1s']);
    // The phase picked is gone from the next picture: the default phase again.
    fireEvent.click(screen.getByRole('button', { name: 'drop draft' }));
    expect(within(phases()).getByRole('radio', { checked: true }).textContent).toBe('Review 0/2');
  });

  it('asks before stopping the run, and says when the run was cut', () => {
    const onStop = vi.fn();
    render(<Rows first={run({ truncated: true })} onStop={onStop} />);
    expect(screen.getByText(RUN_CUT)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Stop workflow' }));
    const ask = screen.getByRole('dialog', { name: 'Stop workflow?' });
    expect(ask.textContent).toContain(
      'Stops Error rewrite and every agent in it that has not finished. Agents that finished keep their results.',
    );
    expect(onStop).not.toHaveBeenCalled();
    fireEvent.click(within(ask).getByRole('button', { name: 'Stop workflow' }));
    expect(onStop).toHaveBeenCalledTimes(1);
  });

  it('offers no Stop workflow once the run ended or without a stop action', () => {
    const { rerender } = render(<Rows first={run({ status: 'completed' })} onStop={() => {}} />);
    expect(screen.queryByRole('button', { name: 'Stop workflow' })).toBeNull();
    rerender(<Rows first={run()} />);
    expect(screen.queryByRole('button', { name: 'Stop workflow' })).toBeNull();
  });
});

describe('SubagentLaneView', () => {
  const step = (i: number): ToolRowData =>
    ({
      id: `s${i}`,
      kind: 'tool',
      callId: `c${i}`,
      name: 'Read',
      summary: `part ${i}`,
      input: { file_path: `src/part${i}.ts` },
      done: true,
      ok: true,
      at: Date.UTC(2026, 0, 1, 9, 0, i),
    }) as ToolRowData;
  const lane = (steps: ToolRowData[]): SubagentInfo => ({
    taskId: 't',
    description: 'Read every test',
    agentType: 'Explore',
    depth: 0,
    status: 'failed',
    startedAt: Date.UTC(2026, 0, 1, 9, 0, 0),
    parentId: null,
    startedTurn: 1,
    steps,
  });

  it('lists every step on one line each, unwindowed', () => {
    render(
      <SubagentLaneView
        subagent={lane(Array.from({ length: 30 }, (_, i) => step(i)))}
        now={0}
        onBack={() => {}}
      />,
    );
    const region = screen.getByRole('region', { name: 'Subagent: Read every test' });
    const lines = region.querySelectorAll('.lane-step');
    expect(lines).toHaveLength(30);
    expect(region.textContent).not.toContain('more');
    expect(within(lines[29] as HTMLElement).getByText('src/part29.ts')).toBeTruthy();
    expect(within(region).getByRole('img', { name: 'failed' })).toBeTruthy();
    expect(region.textContent).toContain('Subagents take no input.');
  });

  it('says when the lane has not run a tool, and Escape goes back', () => {
    const onBack = vi.fn();
    render(<SubagentLaneView subagent={lane([])} now={0} onBack={onBack} />);
    expect(screen.getByText('This subagent has not run a tool yet.')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});
