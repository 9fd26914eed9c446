import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { DaemonInfo } from '../../core/hello';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { ContextMenuHost } from '../kit/ContextMenu';
import { DialogStackProvider } from '../kit/dialogStack';
import {
  openQueueOwner,
  shortPath,
  sortedGroups,
  workspaceMenuItems,
  WorkspaceSections,
  type SectionMember,
  type SessionRowHandlers,
  type WorkspaceSectionProps,
} from './WorkspaceSection';

afterEach(cleanup);

const pane = (id: string, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'agent',
  title: id,
  status: 'running',
  agent: { vendor: 'claude' },
  ...over,
});
const tab = (id: string, panes: Pane[], name = id): Tab => ({ id, name, panes });
const hello = (scopes: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  scopes,
});

function handlers(log: string[]): SessionRowHandlers {
  return {
    onSelectSession: (w, t) => log.push(`select ${w} ${t}`),
    onRenameSession: (t, n) => void log.push(`rename ${t} ${n}`),
    onDeleteSession: (t) => log.push(`delete ${t}`),
    onRestartPane: (p) => log.push(`restart ${p}`),
  };
}

const demo: Workspace = {
  id: 'w1',
  name: 'demo',
  cwd: '/home/ann/src/tarvo/client/web',
  git: { branch: 'feature/very-long-branch-name', modified: 2 },
  tabs: [
    tab('t1', [pane('p1')], 'review'),
    tab('t2', [pane('p2', { kind: 'terminal', status: 'exited' })], 'shell'),
  ],
};

function mount(over: Partial<WorkspaceSectionProps> = {}) {
  const log: string[] = [];
  const props: WorkspaceSectionProps = {
    workspace: demo,
    selectedTabId: null,
    handlers: handlers(log),
    onRenameWorkspace: (w, n) => void log.push(`workspace ${w} ${n}`),
    ...over,
  };
  const view = render(
    <DialogStackProvider>
      <ContextMenuHost inspect={false}>
        <WorkspaceSections sections={[props]} />
      </ContextMenuHost>
    </DialogStackProvider>,
  );
  const rerender = (next: Partial<WorkspaceSectionProps>) =>
    view.rerender(
      <DialogStackProvider>
        <ContextMenuHost inspect={false}>
          <WorkspaceSections sections={[{ ...props, ...next }]} />
        </ContextMenuHost>
      </DialogStackProvider>,
    );
  return { log, rerender };
}

const button = (name: string | RegExp) => screen.queryByRole('button', { name });

it.each<[string, string | undefined, string]>([
  ['/home/ann', undefined, '~'],
  ['/home/ann/app', undefined, '~/app'],
  ['/homeless/x', undefined, '/homeless/x'],
  ['/Users/bo/app', undefined, '~/app'],
  ['/srv/u/app', '/srv/u', '~/app'],
  ['/srv/u', '/srv/u', '~'],
  ['/srv/unrelated', '/srv/u', '/srv/unrelated'],
])('shortPath(%s, %s) is %s', (path, home, want) => {
  expect(shortPath(path, home)).toBe(want);
});

describe('the header', () => {
  it('draws the branch chip and the folder, capped, and neither without a git block or a folder', () => {
    mount();
    const section = screen.getByRole('listitem', { name: 'Workspace demo' });
    const chip = section.querySelector('.branch-chip');
    expect(chip?.getAttribute('title')).toBe(
      'On feature/very-long-branch-name, uncommitted changes',
    );
    expect(chip?.textContent).toBe('feature…h-name');
    expect(within(section).getByRole('img', { name: 'Uncommitted changes' })).toBeTruthy();
    const path = section.querySelector('.workspace-path');
    expect(path?.textContent).toBe('~/src/tarvo/client/web');
    expect(path?.getAttribute('title')).toBe(demo.cwd);
    cleanup();
    mount({ workspace: { ...demo, git: undefined, cwd: '' } });
    expect(document.querySelector('.branch-chip')).toBeNull();
    expect(document.querySelector('.workspace-path')).toBeNull();
  });

  it('counts and marks the sessions of every member while collapsed', () => {
    const waiting = pane('p9', { agent: { vendor: 'codex', turn: 'awaiting_permission' } });
    const peer: SectionMember = {
      key: 'other',
      machineId: 'm2',
      workspace: { ...demo, id: 'w9', tabs: [tab('t9', [waiting])] },
      connected: true,
      selectedTabId: null,
      handlers: handlers([]),
    };
    mount({ peers: [peer] });
    expect(screen.getAllByTestId('session-row')).toHaveLength(3);
    fireEvent.click(button('Collapse workspace demo')!);
    expect(screen.queryAllByTestId('session-row')).toHaveLength(0);
    expect(document.querySelector('.workspace-count')?.textContent).toBe('3');
    expect(screen.getByRole('img', { name: 'A session is waiting' })).toBeTruthy();
    fireEvent.click(button('Expand workspace demo')!);
    expect(screen.getAllByTestId('session-row')).toHaveLength(3);
  });

  it('renames on a double click (or F2) and closes an open rename when the lead changes', () => {
    const { log, rerender } = mount({ sectionKey: 'project', memberKey: 'a' });
    fireEvent.doubleClick(screen.getByRole('button', { name: 'demo' }));
    const field = screen.getByPlaceholderText('Workspace name');
    fireEvent.change(field, { target: { value: 'work' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(log).toEqual(['workspace w1 work']);
    fireEvent.keyDown(screen.getByRole('button', { name: 'demo' }), { key: 'F2' });
    expect(screen.getByPlaceholderText('Workspace name')).toBeTruthy();
    rerender({ memberKey: 'b', workspace: { ...demo, id: 'w2' } });
    expect(screen.queryByPlaceholderText('Workspace name')).toBeNull();
  });

  it('offers the header menu entries with their actions only', () => {
    expect(workspaceMenuItems({}).map((i) => i.label)).toEqual([]);
    const all = workspaceMenuItems({
      onNewSession: () => {},
      onNewQueue: () => {},
      onSettings: () => {},
      onAddMachine: () => {},
    });
    expect(all.map((i) => i.label)).toEqual([
      'New session',
      'New queue',
      'Workspace settings',
      'Add a machine…',
    ]);
    expect(all[1]?.description).toBe('Work a list of cards, a few owner sessions at a time');
    const opened: string[] = [];
    mount({ onNewSession: (id) => opened.push(id) });
    fireEvent.click(button('Workspace actions demo')!);
    fireEvent.click(screen.getByRole('menuitem', { name: 'New session' }));
    expect(opened).toEqual(['w1']);
  });
});

describe('held-back actions', () => {
  const reason = 'This machine is not connected.';
  it.each<[string, Partial<WorkspaceSectionProps>, string | null]>([
    ['live', {}, null],
    ['held back with a reason', { actionsDisabled: reason }, reason],
  ])('%s: the plus and the menu are drawn, greyed with the reason', (_name, over, why) => {
    const opened: string[] = [];
    mount({ onNewSession: (id) => opened.push(id), ...over });
    const plus = button('New session in demo')!;
    const more = button('Workspace actions demo')!;
    expect([plus.title, more.title]).toEqual([why ?? 'New session', why ?? 'Workspace actions']);
    expect(plus.getAttribute('aria-disabled')).toBe(why === null ? null : 'true');
    expect(more.getAttribute('aria-disabled')).toBe(why === null ? null : 'true');
    fireEvent.click(plus);
    fireEvent.click(more);
    fireEvent.contextMenu(screen.getByRole('listitem', { name: 'Workspace demo' }));
    expect(opened).toEqual(why === null ? ['w1'] : []);
    expect(screen.queryByRole('menu') !== null).toBe(why === null);
  });
});

describe('session order', () => {
  it("draws each member's sessions most urgent first, equals in the workspace order", () => {
    const at = (id: string, priority?: Pane['priority']) =>
      tab(id, [pane(`p-${id}`, priority === undefined ? {} : { priority })]);
    const workspace: Workspace = {
      ...demo,
      tabs: [at('none'), at('low', 'low'), at('urgent', 'urgent'), at('none2'), at('high', 'high')],
    };
    const peer: SectionMember = {
      key: 'other',
      machineId: 'm2',
      workspace: { ...demo, id: 'w9', tabs: [at('p-low', 'low'), at('p-medium', 'medium')] },
      connected: true,
      selectedTabId: null,
      handlers: handlers([]),
    };
    mount({ workspace, peers: [peer] });
    const names = screen
      .getAllByTestId('session-row')
      .map((row) => row.closest('[data-tab]')?.getAttribute('data-tab') ?? row.textContent);
    expect(names).toEqual(['urgent', 'high', 'low', 'none', 'none2', 'p-medium', 'p-low']);
  });
});

describe('rows under their machine scopes', () => {
  it('offers nothing that edits without the "workspace" scope', () => {
    const { log } = mount({ daemon: hello(['view', 'agent', 'terminal']) });
    expect(button(/^Rename session/)).toBeNull();
    expect(button(/^Archive session/)).toBeNull();
    expect(button(/^Close session/)).toBeNull();
    fireEvent.doubleClick(screen.getByRole('button', { name: 'demo' }));
    expect(screen.queryByPlaceholderText('Workspace name')).toBeNull();
    const [first] = screen.getAllByTestId('session-row');
    fireEvent.doubleClick(first!);
    expect(screen.queryByPlaceholderText('Session name')).toBeNull();
    fireEvent.click(first!);
    expect(log).toEqual(['select w1 t1']);
  });

  it('judges a peer by its own machine scopes, and every row acts on its own member', () => {
    const peerLog: string[] = [];
    const peer: SectionMember = {
      key: 'peer',
      machineId: 'm2',
      workspace: { ...demo, id: 'w9', tabs: [tab('t9', [pane('p9')], 'far')] },
      connected: true,
      selectedTabId: 't9',
      daemon: hello(['view']),
      handlers: handlers(peerLog),
    };
    const { log } = mount({ peers: [peer] });
    expect(button('Archive session review')).not.toBeNull();
    expect(button('Archive session far')).toBeNull();
    fireEvent.click(button('Archive session review')!);
    const far = screen.getAllByTestId('session-row').find((r) => r.dataset.tab === 't9')!;
    expect(far.getAttribute('aria-current')).toBe('true');
    fireEvent.click(far);
    expect(log).toEqual(['delete t1']);
    expect(peerLog).toEqual(['select w9 t9']);
  });

  it('renames a row in place from its pencil', () => {
    const { log } = mount();
    fireEvent.click(button('Rename session review')!);
    const field = screen.getByPlaceholderText('Session name');
    fireEvent.change(field, { target: { value: 'fix' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(log).toEqual(['rename t1 fix']);
  });

  it.each<[string, Pane, string[] | undefined, boolean]>([
    ['an exited terminal', pane('x', { kind: 'terminal', status: 'exited' }), undefined, true],
    ['an exited plugin pane', pane('x', { kind: 'plugin', status: 'exited' }), undefined, false],
    [
      'an exited agent with the agent scope',
      pane('x', { status: 'exited' }),
      ['view', 'workspace', 'agent'],
      true,
    ],
    [
      'an exited agent without it',
      pane('x', { status: 'exited' }),
      ['view', 'workspace', 'terminal'],
      false,
    ],
    ['a running agent', pane('x'), undefined, false],
  ])('offers a restart for %s: %s', (_, only, scopes, offered) => {
    mount({
      workspace: { ...demo, tabs: [tab('t', [only], 'one')] },
      daemon: scopes === undefined ? undefined : hello(scopes),
    });
    const row = screen.getByTestId('session-row');
    act(() => {
      fireEvent.contextMenu(row, { clientX: 5, clientY: 5 });
    });
    const menu = screen.queryByRole('menu');
    const labels = menu
      ? within(menu)
          .queryAllByRole('menuitem')
          .map((m) => m.textContent)
      : [];
    expect(labels.includes('Restart')).toBe(offered);
  });
});

describe('groups and queue owners', () => {
  it('sorts most urgent first and keeps the workspace order among equals', () => {
    const ws: Workspace = { ...demo, tabs: ['a', 'b', 'c', 'd'].map((id) => tab(id, [])) };
    const rank: Record<string, number> = { a: 1, b: 3, c: 1, d: 3 };
    expect(sortedGroups(ws, (t) => rank[t.id] ?? 0).main.map((t) => t.id)).toEqual([
      'b',
      'd',
      'a',
      'c',
    ]);
    expect(sortedGroups(ws).main.map((t) => t.id)).toEqual(['a', 'b', 'c', 'd']);
  });

  it('opens a queue card owner where it moved, and nothing when it is nowhere', () => {
    const log: string[] = [];
    const home: Workspace = { ...demo, id: 'w1', tabs: [] };
    const moved: Workspace = { ...demo, id: 'w2', tabs: [tab('t5', [pane('p5')])] };
    const member: SectionMember = {
      key: 'k',
      workspace: home,
      machineWorkspaces: [home, moved],
      connected: true,
      selectedTabId: null,
      handlers: handlers(log),
    };
    expect(openQueueOwner(member, { owner_pane_id: 'p5' }, { workspace_id: 'w1' })).toBe(true);
    expect(openQueueOwner(member, { owner_tab_id: 'gone' }, { workspace_id: 'w1' })).toBe(false);
    expect(log).toEqual(['select w2 t5']);
  });
});

describe('the windowed list of sections', () => {
  const many = (count: number): WorkspaceSectionProps[] => {
    const log: string[] = [];
    return Array.from({ length: count }, (_, w) => ({
      workspace: {
        id: `w${w}`,
        name: `workspace ${w}`,
        cwd: '',
        tabs: [tab(`t${w}.0`, [], `session ${w}.0`), tab(`t${w}.1`, [], '')],
      },
      selectedTabId: w === 0 ? 't0.1' : null,
      handlers: handlers(log),
    }));
  };

  it('draws a few of 5,000 sections, walks heads and sessions by key and selects the one pressed', () => {
    const sections = many(5_000);
    const picked: string[] = [];
    sections[4_999] = {
      ...sections[4_999]!,
      handlers: {
        ...sections[4_999]!.handlers,
        onSelectSession: (w, t) => picked.push(`${w} ${t}`),
      },
    };
    render(
      <DialogStackProvider>
        <ContextMenuHost inspect={false}>
          <WorkspaceSections sections={sections} />
        </ContextMenuHost>
      </DialogStackProvider>,
    );
    const rows = screen.getAllByTestId('session-row');
    expect(rows.length).toBeLessThan(60);
    expect(screen.getByRole('list', { name: 'Workspaces' })).toBeTruthy();
    // The selected row holds the one tab stop; an unnamed tab reads "Session".
    const current = rows.find((r) => r.getAttribute('aria-current') === 'true')!;
    expect(current.textContent).toBe('Session');
    const stops = [...document.querySelectorAll<HTMLElement>('button')].filter(
      (b) => b.tabIndex === 0,
    );
    expect(stops).toEqual([current]);
    current.focus();
    // The next section's head takes the focus on its name, then its first session.
    fireEvent.keyDown(current, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('workspace 1');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('session 1.0');
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement?.getAttribute('data-tab')).toBe('t4999.1');
    fireEvent.click(document.activeElement!);
    expect(picked).toEqual(['w4999 t4999.1']);
  }, 30_000);

  it('a scroll step draws the rows it brings into view and none of those it keeps', () => {
    render(
      <DialogStackProvider>
        <ContextMenuHost inspect={false}>
          <WorkspaceSections sections={many(2_000)} />
        </ContextMenuHost>
      </DialogStackProvider>,
    );
    const list = screen.getByRole('list', { name: 'Workspaces' });
    const container = list.parentElement!;
    Object.defineProperty(container, 'clientHeight', { configurable: true, value: 600 });
    fireEvent.scroll(container);
    /** Each drawn row element with the props React holds on it: new ones when it drew again. */
    const drawn = () =>
      new Map(
        [...list.querySelectorAll<HTMLElement>(':scope > li')].map((li) => {
          const key = Object.keys(li).find((k) => k.startsWith('__reactProps$'))!;
          return [li, (li as unknown as Record<string, unknown>)[key]] as const;
        }),
      );
    // A quick turn of a wheel at a time, down through a few hundred rows.
    for (let step = 1; step <= 20; step++) {
      const before = drawn();
      container.scrollTop = step * 240;
      fireEvent.scroll(container);
      const after = drawn();
      const kept = [...after].filter(([li]) => before.has(li));
      expect(kept.filter(([li, props]) => before.get(li) !== props)).toEqual([]);
      // 240 px bring at most eight rows of 32 px or more into view.
      expect(after.size - kept.length).toBeLessThanOrEqual(8);
      expect(after.size).toBeLessThan(60);
    }
  }, 30_000);

  it('keeps the keys of a field to the field, and draws nothing without sections', () => {
    mount();
    fireEvent.click(button('Rename session review')!);
    const field = screen.getByPlaceholderText('Session name');
    field.focus();
    fireEvent.keyDown(field, { key: 'Home' });
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(field);
    cleanup();
    const { container } = render(<WorkspaceSections sections={[]} />);
    expect(container.childElementCount).toBe(0);
  });
});

describe('rows kept while their machine does not change', () => {
  const other: Workspace = { id: 'w9', name: 'other', cwd: '/', tabs: [tab('t9', [pane('p9')])] };
  /** The sections of two machines, each frame making every handler anew as a tree does. */
  const frame = (log: string[], first: Workspace, n: number): WorkspaceSectionProps[] =>
    [
      ['m1', first],
      ['m2', other],
    ].map(([machineId, workspace]) => ({
      workspace: workspace as Workspace,
      machineId: machineId as string,
      memberKey: `${machineId as string}:${(workspace as Workspace).id}`,
      selectedTabId: null,
      handlers: {
        ...handlers(log),
        onSelectSession: (w, t) => log.push(`frame ${n} select ${w} ${t}`),
      },
      onNewSession: (w) => log.push(`frame ${n} new session in ${w}`),
    }));
  const draw = (sections: WorkspaceSectionProps[]) => (
    <DialogStackProvider>
      <ContextMenuHost inspect={false}>
        <WorkspaceSections sections={sections} />
      </ContextMenuHost>
    </DialogStackProvider>
  );
  /** The props React holds on each row element: new ones when the row was drawn again. */
  const drawnProps = () =>
    new Map(
      [...document.querySelectorAll<HTMLElement>('li[data-member]')].map((li) => {
        const key = Object.keys(li).find((k) => k.startsWith('__reactProps$'))!;
        const row = li.querySelector<HTMLElement>('[data-testid="session-row"]')?.dataset.tab;
        return [
          `${li.dataset.member} ${row ?? 'head'}`,
          (li as unknown as Record<string, unknown>)[key],
        ];
      }),
    );

  it('draws only the changed session and its head again, and a kept row acts with the latest handlers', () => {
    const log: string[] = [];
    const view = render(draw(frame(log, demo, 1)));
    const before = drawnProps();
    const changed = { ...demo, tabs: [tab('t1', [pane('p1')], 'renamed'), demo.tabs[1]!] };
    view.rerender(draw(frame(log, changed, 2)));
    const after = drawnProps();
    // The workspace's other session is the same tab object: its row is kept too.
    expect([...after.keys()].filter((key) => after.get(key) !== before.get(key))).toEqual([
      'm1:w1 head',
      'm1:w1 t1',
    ]);
    expect(document.querySelector('[data-testid="session-row"][data-tab="t1"]')?.textContent).toBe(
      'renamed',
    );
    fireEvent.click(document.querySelector('[data-testid="session-row"][data-tab="t9"]')!);
    fireEvent.click(screen.getByRole('button', { name: 'New session in other' }));
    expect(log).toEqual(['frame 2 select w9 t9', 'frame 2 new session in w9']);
  });

  it("asks for the head's icon with the machine's requester once it comes back", async () => {
    const log: string[] = [];
    // The machine is away: no requester, so no icon is asked for.
    const away = frame(log, demo, 1).map((s) => ({ ...s, iconRequest: null }));
    const view = render(draw(away));
    const request = vi.fn(() => Promise.resolve({ icon: null }));
    // It reconnects: the head draws again with its requester and asks at once.
    view.rerender(draw(away.map((s) => ({ ...s, iconRequest: request }))));
    await act(async () => {});
    expect(request).toHaveBeenCalledWith('workspace.icon', { workspace_id: 'w1' });
  });
});
