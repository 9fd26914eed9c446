import { fireEvent, render, screen } from '@testing-library/react';
import type { SessionRef, Workspace } from '../core/types/machineState';
import { groupProjects, machineSlices, type MachineMeta } from '../ui/machineTree';
import { ProjectList } from './ProjectList';

const workspaces = (count: number, prefix = ''): Workspace[] =>
  Array.from({ length: count }, (_, w) => ({
    id: `w${w}`,
    name: `${prefix}workspace ${w}`,
    cwd: '/',
    tabs: [
      { id: `t${w}.0`, name: `session ${w}.0`, panes: [] },
      { id: `t${w}.1`, name: '', panes: [] },
    ],
  }));

function groupsOf(
  trees: Record<string, Workspace[]>,
  meta: Record<string, Partial<MachineMeta>> = {},
) {
  const ids = Object.keys(trees);
  return groupProjects(
    machineSlices({
      machines: ids.map((id) => ({ id, name: `${id} name` })),
      trees,
      meta: Object.fromEntries(
        ids.map((id) => [
          id,
          { conn: 'connected', lastConnectedAt: 1, ...meta[id], treeMachineId: `d-${id}` },
        ]),
      ),
      confirmedIds: Object.fromEntries(ids.map((id) => [id, `d-${id}`])),
      facadeId: ids[0] ?? 'm',
    }),
  );
}

describe('ProjectList', () => {
  it('draws a few of 5,000 projects, walks their sessions by key and selects the one pressed', () => {
    const picked: SessionRef[] = [];
    render(
      <ProjectList
        groups={groupsOf({ m: workspaces(5_000) })}
        shown={{ machineId: 'm', workspaceId: 'w0', tabId: 't0.1' }}
        onSelect={(s) => picked.push(s)}
      />,
    );
    const rows = screen.getAllByTestId('session-row');
    expect(rows.length).toBeLessThan(60);
    expect(screen.getByRole('list', { name: 'Projects' })).toBeTruthy();
    // The current row holds the one tab stop; an unnamed tab reads "Session".
    const current = rows.find((r) => r.getAttribute('aria-current') === 'true');
    expect(current?.textContent).toBe('Session');
    expect(rows.filter((r) => r.tabIndex === 0)).toEqual([current]);
    current!.focus();
    fireEvent.keyDown(current!, { key: 'ArrowDown' });
    // The next project's heading is passed over; the names sort numerically.
    expect(document.activeElement?.textContent).toBe('session 1.0');
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement?.getAttribute('data-tab')).toBe('t4999.1');
    fireEvent.click(document.activeElement!);
    expect(picked).toEqual([{ machineId: 'm', workspaceId: 'w4999', tabId: 't4999.1' }]);
  }, 30_000);

  it('names the machine on a line above each member of a project that spans machines', () => {
    const picked: SessionRef[] = [];
    render(
      <ProjectList
        groups={groupsOf(
          { a: workspaces(1, 'shared '), b: workspaces(1, 'shared ') },
          { b: { conn: 'disconnected', lastConnectedAt: Date.now() - 120_000 } },
        )}
        shown={null}
        onSelect={(s) => picked.push(s)}
      />,
    );
    expect(screen.getAllByTestId('project').map((p) => p.textContent)).toEqual([
      'shared workspace 0',
    ]);
    const chips = screen.getAllByTestId('machine-chip');
    expect(chips.map((c) => c.textContent)).toEqual(['a name', 'b name']);
    // The away machine's line says when it was last connected, and its rows are dimmed.
    const away = chips[1]!.closest('li')!;
    expect(away.getAttribute('data-away')).toBe('true');
    expect(away.textContent).toContain('last connected 2 minutes ago');
    const onB = screen
      .getAllByTestId('session-row')
      .filter((r) => r.getAttribute('data-machine') === 'b');
    expect(onB).toHaveLength(2);
    fireEvent.click(onB[0]!);
    expect(picked).toEqual([{ machineId: 'b', workspaceId: 'w0', tabId: 't0.0' }]);
  });

  it('draws nothing without sessions to list', () => {
    const { container } = render(<ProjectList groups={[]} shown={null} onSelect={() => {}} />);
    expect(container.childElementCount).toBe(0);
  });
});
