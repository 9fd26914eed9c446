import { fireEvent, render, screen, within } from '@testing-library/react';
import { CommandPalette, type CommandPaletteProps } from './CommandPalette';
import { ContextMenuHost } from '../kit/ContextMenu';
import { DialogStackProvider } from '../kit/dialogStack';
import { HIDE_SETTLED_KEY, HIDE_SNOOZED_KEY } from './PaletteFilters';
import type { ScopedSessionAcross } from './palette';
import { AgentGlyph } from '../kit/glyphs';
import { actionItems, type PaletteItem } from './paletteItems';
import { paletteSession } from './paletteTestkit';
import { installFakeShell, removeFakeShell } from '../../platform/fakeShell';

const session = paletteSession;

function palette(
  sessions: ScopedSessionAcross[],
  more: Partial<CommandPaletteProps> = {},
  inspect = false,
) {
  return (
    <DialogStackProvider>
      <ContextMenuHost inspect={inspect}>
        <CommandPalette
          sessions={sessions}
          manyMachines={false}
          hereMachineId="local"
          selection={null}
          onSelectSession={() => {}}
          actions={[]}
          tools={null}
          onClose={() => {}}
          {...more}
        />
      </ContextMenuHost>
    </DialogStackProvider>
  );
}

function open(sessions: ScopedSessionAcross[], more: Partial<CommandPaletteProps> = {}) {
  render(palette(sessions, more));
  return screen.getByRole('combobox', { name: 'Search sessions, actions and tools' });
}

const rows = () =>
  screen
    .queryAllByRole('option')
    .map((row) => row.querySelector('.palette-row-label')?.textContent);

beforeEach(() => localStorage.clear());

describe('the settled and snoozed switches', () => {
  it.each([
    ['settled', HIDE_SETTLED_KEY, { settled: true }, '1 settled session hidden'],
    [
      'snoozed',
      HIDE_SNOOZED_KEY,
      { snoozedUntil: Date.now() + 3_600_000 },
      '1 snoozed session hidden',
    ],
  ])(
    'a hidden %s match says so, and its Show button lists it again with the caret in the field',
    (which, key, standing, line) => {
      localStorage.setItem(key, 'true');
      const field = open([session('t1', 'deploy notes', standing), session('t2', 'build')]);
      fireEvent.change(field, { target: { value: 'deploy' } });
      expect(rows()).toEqual([]);
      const hidden = screen.getByTestId('palette-hidden');
      expect(hidden.textContent).toContain(line);
      // Only the filter that hid something offers its button.
      expect(
        within(hidden)
          .getAllByRole('button')
          .map((b) => b.textContent),
      ).toEqual([`Show ${which}`]);

      fireEvent.click(within(hidden).getByRole('button', { name: `Show ${which}` }));
      expect(rows()).toEqual(['deploy notes']);
      expect(localStorage.getItem(key)).toBe('false');
      expect(
        screen.getByRole('button', { name: `Hide ${which}` }).getAttribute('aria-pressed'),
      ).toBe('false');
      expect(screen.queryByTestId('palette-hidden')).toBeNull();
      expect(document.activeElement).toBe(field);
    },
  );

  it('each switch flips only its own filter, stores it and announces it', () => {
    open([session('t1', 'old', { settled: true }), session('t2', 'new')]);
    expect(rows()).toEqual(['old', 'new']);
    fireEvent.click(screen.getByRole('button', { name: 'Hide settled' }));
    expect(rows()).toEqual(['new']);
    expect(screen.getByRole('status').textContent).toContain('Settled sessions hidden');
    expect(localStorage.getItem(HIDE_SETTLED_KEY)).toBe('true');
    expect(localStorage.getItem(HIDE_SNOOZED_KEY)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Hide snoozed' }));
    expect(screen.getByRole('status').textContent).toContain('Snoozed sessions hidden');
    expect(screen.getByRole('button', { name: 'Hide settled' }).getAttribute('aria-pressed')).toBe(
      'true',
    );
    expect(localStorage.getItem(HIDE_SNOOZED_KEY)).toBe('true');
    expect(rows()).toEqual(['new']);
  });
});

describe('the workspace chip', () => {
  const chip = () => screen.getByRole('button', { name: /^Workspace: / });
  const menuRows = () =>
    within(screen.getByRole('menu', { name: 'Workspaces' }))
      .getAllByRole('menuitemcheckbox')
      .map((r) => [r.textContent?.replace('✓', ''), r.getAttribute('aria-checked')]);
  const tick = (label: string) =>
    fireEvent.click(
      within(screen.getByRole('menu', { name: 'Workspaces' })).getByRole('menuitemcheckbox', {
        name: label,
      }),
    );
  const sessions = [
    session('t1', 'build api'),
    session('t2', 'build web', { workspaceId: 'w2', workspaceName: 'web' }),
    session('t3', 'build docs', {
      machineId: 'far',
      machineName: 'laptop',
      workspaceId: 'w1',
      workspaceName: 'api',
    }),
  ];

  it('restricts the sessions to the ticked workspaces, its menu open while ticking', () => {
    const field = open(sessions);
    expect(chip().textContent).toBe('All workspaces');
    fireEvent.click(chip());
    // Two workspaces named alike are told apart by their machines, each with its count.
    expect(menuRows()).toEqual([
      ['All workspaces', 'true'],
      ['api · workstation (1)', 'false'],
      ['web (1)', 'false'],
      ['api · laptop (1)', 'false'],
    ]);
    tick('web (1)');
    expect(rows()).toEqual(['build web']);
    expect(chip().getAttribute('aria-label')).toBe('Workspace: web');
    tick('api · laptop (1)');
    expect(rows()).toEqual(['build web', 'build docs']);
    expect(chip().textContent).toBe('2 workspaces');
    expect(menuRows()[0]).toEqual(['All workspaces', 'false']);

    // A match in a workspace not ticked is counted, and the line's button lifts the restriction.
    fireEvent.keyDown(screen.getByRole('menu', { name: 'Workspaces' }), { key: 'Escape' });
    fireEvent.change(field, { target: { value: 'api' } });
    expect(rows()).toEqual(['build docs']);
    const hidden = screen.getByTestId('palette-hidden');
    expect(hidden.textContent).toContain('1 session in other workspaces hidden');
    fireEvent.click(within(hidden).getByRole('button', { name: 'All workspaces' }));
    expect(rows()).toEqual(['build api', 'build docs']);
    expect(chip().textContent).toBe('All workspaces');
    expect(document.activeElement).toBe(field);
  });

  it('is a control’s menu: no Inspect row where the developer tools can open', () => {
    installFakeShell();
    try {
      render(palette(sessions, {}, true));
      fireEvent.click(chip());
      const menu = screen.getByRole('menu', { name: 'Workspaces' });
      expect(within(menu).queryByText('Inspect')).toBeNull();
      expect(within(menu).getAllByRole('menuitemcheckbox')).toHaveLength(4);
    } finally {
      removeFakeShell();
    }
  });

  it('drops a pick whose workspace no longer has sessions, and is disabled with none', () => {
    const view = render(palette(sessions));
    fireEvent.click(chip());
    tick('web (1)');
    expect(rows()).toEqual(['build web']);
    // web's last session went: the restriction is off, not a filter that hides everything.
    view.rerender(palette([sessions[0]!, sessions[2]!]));
    expect(rows()).toEqual(['build api', 'build docs']);
    expect(chip().textContent).toBe('All workspaces');
    view.rerender(palette([]));
    expect(chip().hasAttribute('disabled')).toBe(true);
  });
});

describe('the groups behind a typed term', () => {
  const row = (id: string, label: string, group: PaletteItem['group']): PaletteItem => ({
    id,
    group,
    label,
    meta: '',
    glyph: AgentGlyph,
    detail: [],
    run: () => {},
  });
  const groupRows = (name: string) =>
    within(screen.getByRole('group', { name }))
      .getAllByRole('option')
      .map((o) => o.querySelector('.palette-row-label')?.textContent);

  it('"/" lists only the slash group, or its hint when it has nothing', () => {
    const slash = { items: [row('slash:user:tidy', '/tidy', 'Slash')], hint: null };
    const field = open([session('t1', 'tidy up')], {
      slash,
      actions: [row('action:x', 'Tidy the list', 'Actions')],
    });
    fireEvent.change(field, { target: { value: '/ti' } });
    expect(rows()).toEqual(['/tidy']);
    expect(screen.queryByTestId('palette-slash-hint')).toBeNull();
    // Without the prefix the slash rows are not listed.
    fireEvent.change(field, { target: { value: 'ti' } });
    expect(rows()).toEqual(['tidy up', 'Tidy the list']);
  });

  it('a slash hint stands in for "Nothing matches that."', () => {
    const field = open([], { slash: { items: [], hint: 'No Codex skills on this machine yet.' } });
    fireEvent.change(field, { target: { value: '/' } });
    expect(screen.getByTestId('palette-slash-hint').textContent).toBe(
      'No Codex skills on this machine yet.',
    );
    expect(screen.queryByText('Nothing matches that.')).toBeNull();
  });

  it('artifacts are listed only for a term, matched on their names, 50 at most', () => {
    const artifacts = Array.from({ length: 60 }, (_, n) =>
      row(`artifact:${n}`, `chart ${n}`, 'Artifacts'),
    );
    const field = open([], { artifacts: () => artifacts });
    expect(screen.queryByRole('group', { name: 'Artifacts' })).toBeNull();
    fireEvent.change(field, { target: { value: 'chart' } });
    expect(groupRows('Artifacts')).toHaveLength(50);
    expect(screen.getByText('10 more matches, refine your search')).toBeTruthy();
  });
});

describe('the stacked palette', () => {
  it('opens the highlighted row’s detail under it, and follows the highlight', () => {
    const field = open([session('t1', 'deploy notes'), session('t2', 'build')], {
      layout: 'stacked',
    });
    expect(screen.queryByRole('complementary', { name: 'Preview' })).toBeNull();
    const detailAfter = () =>
      screen.getByRole('option', { selected: true }).nextElementSibling?.className;
    expect(detailAfter()).toBe('palette-row-detail');
    expect(document.querySelectorAll('.palette-row-detail')).toHaveLength(1);
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    expect(screen.getByRole('option', { selected: true }).textContent).toContain('build');
    expect(detailAfter()).toBe('palette-row-detail');
    expect(document.querySelectorAll('.palette-row-detail')).toHaveLength(1);
  });
});

describe('Shift+Enter on a new session row', () => {
  it.each<[string, boolean, string[]]>([
    ['adds a pane of that kind to the open session', true, ['split terminal', 'closed']],
    [
      'opens the sheet when the session has no room',
      false,
      ['split terminal', 'open terminal', 'closed'],
    ],
  ])('%s', (_name, room, want) => {
    const log: string[] = [];
    const actions = actionItems({
      daemon: null,
      focusedPane: null,
      newSession: {
        daemon: null,
        open: (kind) => log.push(`open ${kind}`),
        split: (kind) => {
          log.push(`split ${kind}`);
          return room;
        },
      },
      onToggleDensity: () => {},
      onToggleGlass: () => {},
    });
    const field = open([], { actions, onClose: () => log.push('closed') });
    fireEvent.change(field, { target: { value: 'New terminal' } });
    fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
    expect(log).toEqual(want);
  });
});
