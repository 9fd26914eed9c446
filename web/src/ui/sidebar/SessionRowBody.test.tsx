import { render, screen } from '@testing-library/react';
import type { Tab } from '../../core/types/machineState';
import { inTimeZone } from '../../testing/timeZone';
import { SessionRowBody } from './SessionRowBody';

inTimeZone('Europe/Berlin');

const tab = (extra: Record<string, unknown>): Tab => ({
  id: 't1',
  name: 'fixer',
  panes: [{ id: 'p1', kind: 'terminal', title: 'bash', status: 'running', ...extra }],
});

describe('a tree row', () => {
  it('says until when a snoozed session wakes, and nothing for one only settled', () => {
    const wake = new Date();
    wake.setHours(23, 59, 0, 0);
    render(<SessionRowBody tab={tab({ settled: true, snoozed_until: wake.getTime() })} />);
    expect(screen.getByText('until 23:59')).toBeTruthy();
    render(<SessionRowBody tab={tab({ settled: true, snoozed_until: 0 })} />);
    expect(screen.getAllByText(/^until /)).toHaveLength(1);
  });
});
