import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { Tab, Workspace } from '../../core/types/machineState';
import { ContextMenuHost } from '../kit/ContextMenu';
import { DialogStackProvider } from '../kit/dialogStack';
import { WorkspaceSections, type WorkspaceSectionProps } from './WorkspaceSection';

afterEach(cleanup);

const tab = (id: string, name: string): Tab => ({ id, name, panes: [] });
const workspace = (id: string, tabs: Tab[]): Workspace => ({ id, name: id, cwd: `/${id}`, tabs });
const propsOf = (w: Workspace): WorkspaceSectionProps => ({
  sectionKey: w.id,
  workspace: w,
  selectedTabId: null,
  handlers: {
    onSelectSession: () => {},
    onRenameSession: async () => undefined,
    onDeleteSession: () => {},
  },
});

const names = () => screen.queryAllByTestId('session-row').map((row) => row.textContent ?? '');
const has = (name: string) => names().some((text) => text.includes(name));

function mount(sections: WorkspaceSectionProps[]) {
  const tree = (list: WorkspaceSectionProps[]) => (
    <DialogStackProvider>
      <ContextMenuHost inspect={false}>
        <WorkspaceSections sections={list} label="Projects" />
      </ContextMenuHost>
    </DialogStackProvider>
  );
  const view = render(tree(sections));
  return (list: WorkspaceSectionProps[]) => view.rerender(tree(list));
}

describe('sections kept from one drawing to the next', () => {
  it('draw a kept section as it was and a changed one anew, and follow collapse on the kept one', () => {
    const alpha = propsOf(workspace('alpha', [tab('a1', 'alpha one'), tab('a2', 'alpha two')]));
    const beta = propsOf(workspace('beta', [tab('b1', 'beta one')]));
    const redraw = mount([alpha, beta]);
    expect(has('alpha two') && has('beta one')).toBe(true);
    // A frame of beta's machine: alpha's props are the very object of the last drawing.
    const grown = propsOf(workspace('beta', [tab('b1', 'beta one'), tab('b2', 'beta new')]));
    redraw([alpha, grown]);
    expect(has('beta new')).toBe(true);
    expect(has('alpha one')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Collapse workspace alpha' }));
    expect(has('alpha one')).toBe(false);
    redraw([alpha, propsOf(workspace('beta', [tab('b2', 'beta new')]))]);
    expect(has('alpha one')).toBe(false);
    expect(has('beta one')).toBe(false);
    expect(has('beta new')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Expand workspace alpha' }));
    expect(has('alpha one') && has('alpha two')).toBe(true);
  });

  it('keep a section whose props stay in its place when the order changes', () => {
    const alpha = propsOf(workspace('alpha', [tab('a1', 'alpha one')]));
    const beta = propsOf(workspace('beta', [tab('b1', 'beta one')]));
    const redraw = mount([alpha, beta]);
    expect(names().map((text) => text.includes('alpha'))).toEqual([true, false]);
    redraw([beta, alpha]);
    expect(names().map((text) => text.includes('alpha'))).toEqual([false, true]);
  });
});

describe('a session row kept through its machine frames', () => {
  const agentTab = (id: string, name: string, extra: Record<string, unknown> = {}): Tab => ({
    id,
    name,
    panes: [
      {
        id: `p-${id}`,
        kind: 'agent',
        title: id,
        status: 'running',
        agent: { vendor: 'claude', turn: 'idle' },
        ...extra,
      },
    ],
  });
  const child = agentTab('child', 'child', { awaited_by: 'p-lead' });
  const sectionOf = (lead: Tab, other: Tab): WorkspaceSectionProps => {
    const w = workspace('w', [child, lead, other]);
    return { ...propsOf(w), machineId: 'm', machineWorkspaces: [w] };
  };
  // React keeps a row's latest props on its element: a row left as it was keeps the same object.
  const drawnProps = () => {
    const row = screen.getByText('child').closest('li')!;
    const key = Object.keys(row).find((k) => k.startsWith('__reactProps$'))!;
    return (row as unknown as Record<string, unknown>)[key];
  };
  const parentLine = () => screen.getByText('sub').getAttribute('title')?.split('\n')[0];

  it('is not drawn again for another session, and names its parent as the parent is renamed', () => {
    const lead = agentTab('lead', 'Lead');
    const redraw = mount([sectionOf(lead, agentTab('other', 'Other'))]);
    expect(parentLine()).toBe('Sub-session of Lead');
    const drawn = drawnProps();
    redraw([sectionOf(lead, agentTab('other', 'Other, renamed'))]);
    expect(has('Other, renamed')).toBe(true);
    expect(drawnProps()).toBe(drawn);
    redraw([sectionOf(agentTab('lead', 'Boss'), agentTab('other', 'Other, renamed'))]);
    expect(parentLine()).toBe('Sub-session of Boss');
  });
});
