import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import type { PaneReport } from '../../sessions/awaits';
import { PaneFocusContext, type PaneFound } from '../../sessions/paneFocus';
import { ContextMenuHost } from '../../ui/kit/ContextMenu';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { ReportHistory } from './ReportHistory';
import { SubSessionStrip } from './SubSessionStrip';

const parent = {
  id: 'p1',
  title: 'parent',
  kind: 'agent',
  status: 'running',
  links: { children: [{ pane_id: 'c1' }, { pane_id: 'c2' }] },
} as unknown as Pane;

const found: Record<string, PaneFound> = {
  c1: { title: 'Alpha', status: 'running', settled: false, state: 'working', hold: [] },
  c2: {
    title: 'Beta',
    status: 'running',
    settled: false,
    state: 'working',
    awaited_by: 'p1',
    hold: [],
  },
};

function strip(request: ControlRequester) {
  const focus = { find: (id: string) => found[id] ?? null, focus: vi.fn() };
  return render(
    <DialogStackProvider>
      <ContextMenuHost inspect={false}>
        <PaneFocusContext.Provider value={focus}>
          <SubSessionStrip pane={parent} section="children" request={request} />
        </PaneFocusContext.Provider>
      </ContextMenuHost>
    </DialogStackProvider>,
  );
}

const rowOf = (paneId: string) => {
  const row = document.querySelector(`[data-pane="${paneId}"]`);
  if (row === null) throw new Error(`no row ${paneId}`);
  return row;
};

describe('a child row menu', () => {
  it('asks the daemon to wait for the child, and shows a refusal', async () => {
    const request = vi.fn(() => Promise.reject(new Error('the child already reported')));
    strip(request as unknown as ControlRequester);
    fireEvent.contextMenu(rowOf('c1'), { clientX: 20, clientY: 30 });
    const menu = screen.getByRole('menu', { name: 'Actions for Alpha' });
    fireEvent.click(
      within(menu).getByRole('menuitem', {
        name: /^Wait for Alpha \(this session resumes when it reports\)/,
      }),
    );
    expect(request).toHaveBeenCalledWith('pane.await.attach', {
      pane_id: 'p1',
      target_pane_id: 'c1',
    });
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe('the child already reported'),
    );
  });

  it('keeps the entry disabled with its reason when the wait is not possible', () => {
    const request = vi.fn(() => Promise.resolve({}));
    strip(request as unknown as ControlRequester);
    fireEvent.contextMenu(rowOf('c2'), { clientX: 20, clientY: 30 });
    const menu = screen.getByRole('menu', { name: 'Actions for Beta' });
    const item = within(menu).getByRole('menuitem', { name: /^Wait for Beta/ });
    expect(item.getAttribute('aria-disabled')).toBe('true');
    expect(menu.textContent).toContain('already waited for');
    fireEvent.click(item);
    expect(request).not.toHaveBeenCalled();
  });
});

const report = (history: PaneReport['history']): PaneReport => ({
  status: 'done',
  attempt: history.length + 1,
  delivery: 'resume',
  history,
});

describe('ReportHistory', () => {
  it.each([
    ['no report', null],
    ['a single report', report([])],
  ])('draws nothing for %s', (_, value) => {
    const { container } = render(<ReportHistory report={value} title="Alpha" />);
    expect(container.innerHTML).toBe('');
  });

  it('lists every report oldest first under its count', () => {
    render(
      <ReportHistory
        report={report([
          { status: 'failed', attempt: 1, delivery: 'superseded' },
          { status: 'cancelled', attempt: 2, delivery: 'sent' },
        ])}
        title="Alpha"
      />,
    );
    const summary = screen.getByLabelText('History of Alpha');
    expect(summary.textContent).toBe('History (3)');
    const rows = [...document.querySelectorAll('.report-history-row')].map((li) => li.textContent);
    expect(rows).toEqual([
      'failedreplaced by a later report',
      'cancelledupdate sent to the parent',
      'donegiven to the parent when it resumed',
    ]);
  });
});
