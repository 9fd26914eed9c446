import { fireEvent, render, screen } from '@testing-library/react';
import type { SessionRef, Workspace } from '../core/types/machineState';
import { SessionList } from './SessionList';

const workspaces = (count: number): Workspace[] =>
  Array.from({ length: count }, (_, w) => ({
    id: `w${w}`,
    name: `workspace ${w}`,
    cwd: '/',
    tabs: [
      { id: `t${w}.0`, name: `session ${w}.0`, panes: [] },
      { id: `t${w}.1`, name: '', panes: [] },
    ],
  }));

describe('SessionList', () => {
  it('draws a few of 5,000 workspaces, walks their sessions by key and selects the one pressed', () => {
    const picked: SessionRef[] = [];
    render(
      <SessionList
        machineId="m"
        workspaces={workspaces(5_000)}
        selected={{ machineId: 'm', workspaceId: 'w0', tabId: 't0.1' }}
        onSelect={(s) => picked.push(s)}
      />,
    );
    const rows = screen.getAllByTestId('session-row');
    expect(rows.length).toBeLessThan(60);
    expect(screen.getByRole('list', { name: 'Workspaces' })).toBeTruthy();
    // The current row holds the one tab stop; an unnamed tab reads "Session".
    const current = rows.find((r) => r.getAttribute('aria-current') === 'true');
    expect(current?.textContent).toBe('Session');
    expect(rows.filter((r) => r.tabIndex === 0)).toEqual([current]);
    current!.focus();
    fireEvent.keyDown(current!, { key: 'ArrowDown' });
    // The next workspace's heading is passed over.
    expect(document.activeElement?.textContent).toBe('session 1.0');
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement?.getAttribute('data-tab')).toBe('t4999.1');
    fireEvent.click(document.activeElement!);
    expect(picked).toEqual([{ machineId: 'm', workspaceId: 'w4999', tabId: 't4999.1' }]);
  }, 30_000);

  it('draws nothing for a machine without workspaces', () => {
    const { container } = render(
      <SessionList machineId="m" workspaces={[]} selected={null} onSelect={() => {}} />,
    );
    expect(container.childElementCount).toBe(0);
  });
});
