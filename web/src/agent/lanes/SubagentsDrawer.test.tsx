import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import type { AgentRow } from '../work';
import { SubagentsDrawer } from './SubagentsDrawer';

const row = (taskId: string, outcome: AgentRow['outcome']): AgentRow => ({
  taskId,
  description: `lane ${taskId}`,
  startedAt: 0,
  running: outcome === 'running',
  status: outcome,
  outcome,
});

function Drawer({ initial }: { initial: AgentRow[] }) {
  const [rows, setRows] = useState(initial);
  return (
    <SubagentsDrawer
      rows={rows}
      now={1000}
      onOpenLane={() => {}}
      onDismiss={(id) => setRows((was) => was.filter((r) => r.taskId !== id))}
    />
  );
}

describe('SubagentsDrawer', () => {
  it.each([
    ['the next row', [row('a', 'failed'), row('b', 'running')], 'a', 'Open lane b'],
    [
      'the previous row when it was the last',
      [row('a', 'running'), row('b', 'failed')],
      'b',
      'Open lane a',
    ],
  ])('a dismiss moves focus to %s', (_, rows, gone, focused) => {
    render(<Drawer initial={rows} />);
    fireEvent.click(screen.getByRole('button', { name: `Dismiss lane ${gone}` }));
    expect(screen.queryByRole('button', { name: `Dismiss lane ${gone}` })).toBeNull();
    expect(document.activeElement?.getAttribute('aria-label')).toBe(focused);
  });

  it('offers Stop only while running and stopping is allowed', () => {
    const { rerender } = render(
      <SubagentsDrawer
        rows={[row('a', 'running'), row('b', 'finished')]}
        now={0}
        onOpenLane={() => {}}
        onDismiss={() => {}}
        onStopLane={() => {}}
      />,
    );
    expect(
      screen.getAllByRole('button', { name: /^Stop / }).map((b) => b.getAttribute('aria-label')),
    ).toEqual(['Stop lane a']);
    rerender(
      <SubagentsDrawer
        rows={[row('a', 'running')]}
        now={0}
        onOpenLane={() => {}}
        onDismiss={() => {}}
      />,
    );
    expect(screen.queryByRole('button', { name: /^Stop / })).toBeNull();
  });
});
