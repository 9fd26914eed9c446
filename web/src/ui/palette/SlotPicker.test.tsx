import { fireEvent, render, screen, within } from '@testing-library/react';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { DialogStackProvider } from '../kit/dialogStack';
import { SlotPicker } from './SlotPicker';

const pane = (id: string, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'terminal',
  title: id,
  status: 'running',
  ...over,
});
const agent = (id: string, vendor: string): Pane =>
  pane(id, { kind: 'agent', agent: { vendor, turn: 'idle' } });
const vendor = {
  models: [{ value: 'default', label: 'Default' }],
  permission_modes: [{ value: 'manual', label: 'Manual' }],
};
const catalog = { codex: vendor, claude: vendor };
const split: Tab = { id: 't_split', name: 'split', panes: [pane('p0')] };
const workspaceOf = (...tabs: Tab[]): Workspace => ({
  id: 'w1',
  name: 'demo',
  cwd: '/home/dev/demo',
  tabs: [split, ...tabs],
});
const full = workspaceOf(
  { id: 't_build', name: 'build fix', panes: [agent('p1', 'claude'), pane('p2')] },
  { id: 't_review', name: 'review', panes: [agent('p3', 'codex')] },
  { id: 't_logs', name: 'logs', panes: [pane('p4')] },
);

function open(workspace: Workspace, catalogs: unknown = catalog, profiles = true) {
  const onPickSession = vi.fn();
  const onPickKind = vi.fn();
  const onCancel = vi.fn();
  render(
    <DialogStackProvider>
      <SlotPicker
        machineId="m1"
        workspace={workspace}
        tabId="t_split"
        context={{
          catalogs: catalogs as Record<string, unknown>,
          providerProfiles: profiles
            ? [{ id: 'gw', vendor: 'claude', name: 'Gateway', base_url: 'https://gw.example' }]
            : [],
        }}
        onPickSession={onPickSession}
        onPickKind={onPickKind}
        onCancel={onCancel}
      />
    </DialogStackProvider>,
  );
  const sessions = () => screen.getByRole('region', { name: 'Sessions in demo' });
  const rows = () =>
    [...sessions().querySelectorAll('button')].map(
      (b) => b.querySelector('.palette-row-label')?.textContent,
    );
  return { onPickSession, onPickKind, onCancel, sessions, rows };
}

describe('SlotPicker', () => {
  it('lists the other sessions of the workspace, searched by name, kind and vendor', () => {
    const { rows, sessions, onPickSession } = open(full);
    expect(screen.getByRole('dialog', { name: 'Fill the split' })).toBeTruthy();
    const search = screen.getByRole('searchbox', { name: 'Search sessions' });
    expect(document.activeElement).toBe(search);
    expect((search as HTMLInputElement).placeholder).toBe('Search demo');
    // The split's own tab is not offered; a session of two panes says it moves whole.
    expect(rows()).toEqual(['build fix', 'review', 'logs']);
    expect(within(sessions()).getByText('2 panes')).toBeTruthy();
    for (const [term, expected] of [
      ['codex', ['review']],
      ['terminal', ['logs']],
      ['zzz', []],
    ] as const) {
      fireEvent.change(search, { target: { value: term } });
      expect(rows()).toEqual(expected);
    }
    expect(within(sessions()).getByText('No session matches.')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'rev' } });
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(onPickSession).toHaveBeenCalledWith(expect.objectContaining({ tabId: 't_review' }));
  });

  it('offers an agent per vendor and per saved profile, then a terminal', () => {
    const { onPickKind } = open(workspaceOf());
    // Nothing else in the workspace: no search field, and the first kind has the focus.
    expect(screen.getByText('No other session in this workspace.')).toBeTruthy();
    expect(screen.queryByRole('searchbox')).toBeNull();
    const agents = screen.getByRole('region', { name: 'New agent chat' });
    expect(
      within(agents)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Claude', 'Claude via Gateway', 'Codex']);
    expect(document.activeElement?.textContent).toBe('Claude');
    fireEvent.click(within(agents).getByRole('button', { name: 'Claude via Gateway' }));
    expect(onPickKind).toHaveBeenLastCalledWith(
      expect.objectContaining({ id: 'agent' }),
      expect.objectContaining({ id: 'agent:claude:gw', vendor: 'claude', profileId: 'gw' }),
    );
    const terminals = screen.getByRole('region', { name: 'New terminal' });
    fireEvent.click(within(terminals).getByRole('button', { name: 'Terminal' }));
    expect(onPickKind).toHaveBeenLastCalledWith(
      expect.objectContaining({ id: 'terminal' }),
      expect.objectContaining({ id: 'terminal' }),
    );
  });

  it('with no vendor at all offers one agent chat; Escape and Cancel cancel', () => {
    const { onCancel } = open(workspaceOf(), {}, false);
    const agents = screen.getByRole('region', { name: 'New agent chat' });
    expect(
      within(agents)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Agent chat']);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});
