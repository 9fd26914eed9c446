import { fireEvent, render, screen, within } from '@testing-library/react';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { preferences, writePreferences } from '../../settings/preferences';
import { ActiveSection, ACTIVE_COLLAPSED_KEY } from './ActiveSection';
import { ContextMenuHost } from '../kit/ContextMenu';
import { DialogStackProvider } from '../kit/dialogStack';
import type { MachineSlice } from './machineTree';
import { sameActiveRow } from './ActiveRow';
import { activeSessions, type ActiveSession } from './activeSessions';

const agentPane = (id: string, agent: Partial<NonNullable<Pane['agent']>> = {}): Pane => ({
  id,
  kind: 'agent',
  title: id,
  status: 'running',
  agent: { vendor: 'claude', turn: 'idle', ...agent },
});
const tab = (id: string, ...panes: Pane[]): Tab => ({ id, name: id, panes });
const slice = (machineId: string, tabs: Tab[]): MachineSlice => ({
  machineId,
  machineName: machineId,
  reach: 'live',
  lastConnectedAt: null,
  workspaces: [{ id: 'w', name: 'api', cwd: '/', tabs }],
});

const slices = [
  slice('m1', [
    tab('quiet', agentPane('a')),
    tab('asks', agentPane('b', { turn: 'awaiting_permission' })),
  ]),
  slice('m2', [tab('busy', agentPane('c', { turn: 'running' }))]),
];

function rowNames() {
  return screen.getAllByTestId('active-row').map((row) => row.dataset.tab);
}

describe('ActiveSection', () => {
  beforeEach(() => localStorage.clear());

  it('lists every machine sorted, counts its states, and opens a row on its own machine', () => {
    const onSelect = vi.fn();
    render(<ActiveSection slices={slices} spanning={new Set()} shown={null} onSelect={onSelect} />);
    expect(rowNames()).toEqual(['asks', 'busy', 'quiet']);
    const head = screen.getByRole('region', { name: 'Active sessions' });
    expect(within(head).getByText('1 waiting').title).toBe(
      'Waiting: sessions that need you (a question, a permission or a reply)',
    );
    expect(within(head).getByText('1 working').title).toBe(
      'Working: sessions busy on a task right now',
    );
    fireEvent.click(screen.getAllByTestId('active-row')[1]!);
    expect(onSelect).toHaveBeenCalledWith({ machineId: 'm2', workspaceId: 'w', tabId: 'busy' });
  });

  it('collapses and remembers it on this device', () => {
    const view = render(
      <ActiveSection slices={slices} spanning={new Set()} shown={null} onSelect={vi.fn()} />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Collapse active sessions' }));
    expect(screen.queryAllByTestId('active-row')).toHaveLength(0);
    expect(localStorage.getItem(ACTIVE_COLLAPSED_KEY)).toBe('1');
    view.unmount();
    render(<ActiveSection slices={slices} spanning={new Set()} shown={null} onSelect={vi.fn()} />);
    expect(screen.getByRole('button', { name: 'Expand active sessions' }).ariaExpanded).toBe(
      'false',
    );
  });

  it('leaves out held rows, is absent without agents, and opens the menu from the keyboard', () => {
    const onMenu = vi.fn(() => true);
    const view = render(
      <ActiveSection
        slices={slices}
        spanning={new Set()}
        isHeld={(machineId, tabId) => machineId === 'm1' && tabId === 'quiet'}
        shown={null}
        onSelect={vi.fn()}
        onMenu={onMenu}
      />,
    );
    expect(rowNames()).toEqual(['asks', 'busy']);
    fireEvent.keyDown(screen.getAllByTestId('active-row')[0]!, { key: 'F10', shiftKey: true });
    expect(onMenu).toHaveBeenCalledWith(
      { machineId: 'm1', workspaceId: 'w', tabId: 'asks' },
      expect.anything(),
    );
    view.rerender(
      <ActiveSection slices={[]} spanning={new Set()} shown={null} onSelect={vi.fn()} />,
    );
    expect(screen.queryByRole('region', { name: 'Active sessions' })).toBeNull();
  });

  it('walks its rows with the arrow keys', () => {
    render(<ActiveSection slices={slices} spanning={new Set()} shown={null} onSelect={vi.fn()} />);
    const rows = screen.getAllByTestId('active-row');
    rows[0]!.focus();
    fireEvent.keyDown(rows[0]!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(rows[1]);
    fireEvent.keyDown(rows[1]!, { key: 'End' });
    expect(document.activeElement).toBe(rows[2]);
  });

  it('filters rows by status from its menu, never one that needs the person', () => {
    const filtered = [
      slice('m1', [
        tab('quiet', agentPane('a')),
        tab('asks', agentPane('b', { turn: 'awaiting_permission' })),
        tab('open', agentPane('d')),
      ]),
      slice('m2', [tab('busy', agentPane('c', { turn: 'running' }))]),
    ];
    render(
      <DialogStackProvider>
        <ContextMenuHost inspect={false}>
          <ActiveSection
            slices={filtered}
            spanning={new Set()}
            shown={{ machineId: 'm1', workspaceId: 'w', tabId: 'open' }}
            onSelect={vi.fn()}
          />
        </ContextMenuHost>
      </DialogStackProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: /^Filter sessions by status/ }));
    const menu = screen.getByRole('menu', { name: 'Session status filter' });
    fireEvent.click(within(menu).getByRole('menuitemcheckbox', { name: 'Idle (1)' }));
    // The menu stays open and redraws its tick from the saved choice.
    expect(within(menu).getByRole('menuitemcheckbox', { name: 'Idle (1)' }).ariaChecked).toBe(
      'false',
    );
    expect(rowNames()).toEqual(['asks', 'busy', 'open']);
    expect(screen.getByLabelText('3 of 4 sessions shown').textContent).toBe('3 of 4');
    expect(localStorage.getItem('tarvo.hiddenSessionStatuses')).toBe('idle,subSessions,parent');
    fireEvent.click(within(menu).getByRole('menuitemcheckbox', { name: 'Working (1)' }));
    expect(rowNames()).toEqual(['asks', 'open']);
    expect(
      screen.getByRole('button', {
        name: 'Filter sessions by status, hiding Working, Idle, Waiting for sub-sessions and Waiting for parent',
      }),
    ).toBeTruthy();
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Show every status' }));
    expect(rowNames()).toEqual(['asks', 'busy', 'quiet', 'open']);
    expect(localStorage.getItem('tarvo.hiddenSessionStatuses')).toBe('');
  });

  it('says what the filters hid when no row is left', () => {
    localStorage.setItem('tarvo.hiddenSessionStatuses', 'idle');
    localStorage.setItem('tarvo.hiddenSessionWorkspaces', '[["m1","w"]]');
    render(
      <ActiveSection
        slices={[
          slice('m1', [tab('busy', agentPane('b', { turn: 'running' }))]),
          slice('m2', [tab('quiet', agentPane('a'))]),
        ]}
        spanning={new Set()}
        shown={null}
        onSelect={vi.fn()}
      />,
    );
    expect(screen.getByText(/^No sessions to show/).textContent).toBe(
      'No sessions to show. Hidden by the status filter: Idle. Hidden by the workspace filter: api on m1.',
    );
  });

  it.each<[string, Partial<NonNullable<Pane['agent']>>, boolean, string]>([
    [
      'a Codex row shows its cached share in place of the dot',
      { vendor: 'codex', turn: 'running', token_split: { input: 100, cache_read: 300 } },
      true,
      '75% cached',
    ],
    [
      'with the share turned off the dot is back',
      { vendor: 'codex', turn: 'running', token_split: { input: 100, cache_read: 300 } },
      false,
      'dot Agent working',
    ],
    [
      'a Codex row that reported no split has the dot',
      { vendor: 'codex', turn: 'running', token_split: { input: 'many' } },
      true,
      'dot Agent working',
    ],
    [
      'a Claude row never shows a share',
      { turn: 'running', token_split: { input: 100, cache_read: 300 } },
      true,
      'dot Agent working',
    ],
  ])('%s', (_, agent, shown, end) => {
    writePreferences({ ...preferences(), showSessionCachePercent: shown });
    render(
      <ActiveSection
        slices={[slice('m1', [tab('t', agentPane('p', agent))])]}
        spanning={new Set()}
        shown={null}
        onSelect={vi.fn()}
      />,
    );
    const line = screen.getByTestId('active-row').querySelector('.active-detail-line')!;
    const dot = line.querySelector('.state-dot');
    expect(
      dot !== null ? `dot ${dot.getAttribute('aria-label')}` : line.lastChild?.textContent,
    ).toBe(end);
  });
});

describe('a long Active list', () => {
  beforeEach(() => localStorage.clear());

  const many = (count: number) => [
    slice(
      'm1',
      Array.from({ length: count }, (_, i) => tab(`t${i}`, agentPane(`p${i}`))),
    ),
  ];

  /** The list in a scroll area of the given height (the document itself has no layout here). */
  function inScrollArea(count: number, height: number) {
    const view = render(
      <div data-testid="area" style={{ overflowY: 'auto' }}>
        <ActiveSection slices={many(count)} spanning={new Set()} shown={null} onSelect={vi.fn()} />
      </div>,
    );
    const area = screen.getByTestId('area');
    Object.defineProperty(area, 'clientHeight', { configurable: true, value: height });
    let top = 0;
    Object.defineProperty(area, 'scrollTop', {
      configurable: true,
      get: () => top,
      set: (value: number) => (top = value),
    });
    // The list starts at the area's top and moves up as the area scrolls.
    const list = area.querySelector('ul.active-list')!;
    list.getBoundingClientRect = () => new DOMRect(0, -top, 300, 0);
    // Shown again, now measured.
    view.rerender(
      <div data-testid="area" style={{ overflowY: 'auto' }}>
        <ActiveSection slices={many(count)} spanning={new Set()} shown={null} onSelect={vi.fn()} />
      </div>,
    );
    fireEvent.scroll(area);
    return area;
  }

  const spacers = () =>
    [...document.querySelectorAll<HTMLElement>('.active-spacer-row')].map((s) => s.style.height);

  it('draws every row of a short list', () => {
    inScrollArea(79, 600);
    expect(rowNames()).toHaveLength(79);
    expect(spacers()).toEqual([]);
  });

  it('draws only the rows in view and a margin, with spacers as tall as the rest', () => {
    const area = inScrollArea(500, 620);
    // Ten rows of 62 px in view and eight more below; 482 rows' height after them.
    expect(rowNames()).toEqual(Array.from({ length: 18 }, (_, i) => `t${i}`));
    expect(spacers()).toEqual([`${482 * 62}px`]);
    area.scrollTop = 62 * 300;
    fireEvent.scroll(area);
    expect(rowNames()[0]).toBe('t292');
    expect(rowNames().at(-1)).toBe('t317');
    expect(spacers()).toEqual([`${292 * 62}px`, `${182 * 62}px`]);
  });

  it('walks the keys to rows not drawn yet, wrapping at both ends', () => {
    inScrollArea(500, 620);
    const first = screen.getAllByTestId('active-row')[0]!;
    first.focus();
    fireEvent.keyDown(first, { key: 'End' });
    expect(document.activeElement?.getAttribute('data-tab')).toBe('t499');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.getAttribute('data-tab')).toBe('t0');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement?.getAttribute('data-tab')).toBe('t499');
  });
});

describe('a row drawn again', () => {
  const rowOf = (session: Tab) =>
    activeSessions({ slices: [slice('m1', [session])], spanning: new Set(), now: 0 })[0]!;
  const onSelect = () => {};
  const props = (row: ActiveSession, now: number) => ({
    row,
    now,
    selected: false,
    showTokens: true,
    onSelect,
  });
  // The tree keeps a session's objects while it does not change.
  const idle = tab('t', agentPane('p', { last_active_at: 1 }));
  const working = tab('t', agentPane('p', { turn: 'running', working_since: 1_000_000 }));
  const spent = tab('t', agentPane('p', { last_active_at: 1, tokens: 9 }));

  it.each<[string, Tab, number, Tab, number, boolean]>([
    ['the same session read again', idle, 5_000, idle, 5_000, true],
    ['the clock moved within the minute it shows', idle, 61_500, idle, 62_000, true],
    ['the clock moved its age on', idle, 61_500, idle, 125_000, false],
    ['a working time ticked', working, 1_001_000, working, 1_002_000, false],
    ['its session changed', idle, 5_000, spent, 5_000, false],
  ])('%s', (_, a, at, b, bt, kept) => {
    expect(sameActiveRow(props(rowOf(a), at), props(rowOf(b), bt))).toBe(kept);
  });

  // Its machine's tree is new with every frame; the row reads only its parent's name from it.
  const child = tab('child', { ...agentPane('c'), awaited_by: 'lead' });
  const treeWith = (lead: string, other: string): Workspace[] => [
    { id: 'w', name: 'api', cwd: '/', tabs: [child, tab(lead, agentPane('lead')), tab(other)] },
  ];
  it.each<[string, Workspace[], boolean]>([
    ['another session of its machine changed', treeWith('Lead', 'Other, renamed'), true],
    ['the session it reports to was renamed', treeWith('Boss', 'Other'), false],
  ])('%s', (_, after, kept) => {
    const row = rowOf(child);
    const drawn = (machineWorkspaces: Workspace[]) => ({ ...props(row, 0), machineWorkspaces });
    expect(sameActiveRow(drawn(treeWith('Lead', 'Other')), drawn(after))).toBe(kept);
  });
});
