import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SettingSourceContext, type SettingSource } from '../../fleet/fleetDefaultHooks';
import {
  PAGE_NEEDS_SCOPE,
  PAGE_NOT_CONNECTED,
  PAGE_TOO_OLD,
  fleetDefaultsView,
  fleetMatrix,
  specFor,
  type DefaultRow,
  type DefaultsMember,
} from '../../fleet/fleetDefaults';
import type { FleetSourceBinding } from '../../settings/machineFleetSource';
import { fleetRecordStore, type FleetWriteResult } from '../../workspaces/fleetCarrier';
import { SettingsGroup, SettingsRow } from '../settings/SettingsRow';
import { FleetDefaultsPhoneList } from './FleetDefaultsSheet';
import { FleetDefaultRow } from './FleetDefaultsTab';
import { MachineSettingSources } from './MachineSettingSources';
import { SettingSourceNote } from './SettingSource';

const FLEET = `f_${'a'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`;
const nameOf = (id: string) => ({ a: 'A', b: 'B' })[id] ?? id;

function row(key: string, value: unknown, own: DefaultRow['own'] = []): DefaultRow {
  return { spec: specFor(key), value, own };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function drawRow(
  r: DefaultRow,
  write: (v: Record<string, unknown>) => Promise<FleetWriteResult[]>,
) {
  const view = (next: DefaultRow) => (
    <SettingsGroup>
      <FleetDefaultRow row={next} write={write} nameOf={nameOf} disabled={false} />
    </SettingsGroup>
  );
  const out = render(view(r));
  return { ...out, redraw: (next: DefaultRow) => out.rerender(view(next)) };
}

const paneField = () =>
  screen.getByRole('textbox', { name: 'Fleet default: Pane limit' }) as HTMLInputElement;

async function typeAndEnter(text: string) {
  await act(async () => {
    fireEvent.change(paneField(), { target: { value: text } });
    fireEvent.keyDown(paneField(), { key: 'Enter' });
  });
}

afterEach(() => fleetRecordStore.clear());

describe('saving a fleet default', () => {
  it('keeps the saved value on screen until the record moves', async () => {
    const answer = deferred<FleetWriteResult[]>();
    const write = vi.fn(() => answer.promise);
    const { redraw } = drawRow(row('auto_restart', true), write);
    const toggle = () =>
      screen.getByRole('switch', {
        name: 'Fleet default: Restart agent sessions that exit unexpectedly',
      });
    await act(async () => fireEvent.click(toggle()));
    expect(write).toHaveBeenCalledWith({ 'default.auto_restart': false });
    await act(async () => answer.resolve([{ machineId: 'a', result: 'saved' }]));
    // The carrier has not brought the write home: the record still holds the value replaced.
    redraw(row('auto_restart', true));
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    redraw(row('auto_restart', false));
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    // Once the record moved, it is what shows, even when another device turns it back.
    redraw(row('auto_restart', true));
    expect(toggle().getAttribute('aria-checked')).toBe('true');
  });

  it('puts the record back on a refusal, and notes a member behind on a save', async () => {
    const write = vi
      .fn<(v: Record<string, unknown>) => Promise<FleetWriteResult[]>>()
      .mockResolvedValueOnce([{ machineId: 'a', result: 'stale' }])
      .mockResolvedValueOnce([
        { machineId: 'a', result: 'saved' },
        { machineId: 'b', result: 'refused', message: 'value too large' },
      ]);
    drawRow(row('max_panes', 64), write);
    await typeAndEnter('96');
    expect(paneField().value).toBe('64');
    expect(screen.getByRole('alert').textContent).toBe(
      'Another device changed this at the same moment. Try again.',
    );
    await typeAndEnter('100');
    expect(paneField().value).toBe('100');
    expect(screen.getByText('B is behind: value too large')).toBeTruthy();
  });

  const drafts: [string, string][] = [
    ['7', 'Enter a whole number from 8 to 256.'],
    ['3.5', 'Enter a whole number from 8 to 256.'],
    ['', 'Enter a whole number from 8 to 256.'],
    ['257', 'Enter a whole number from 8 to 256.'],
  ];
  it.each(drafts)('a pane limit of %j says %s and saves nothing', async (text, error) => {
    const write = vi.fn(() => Promise.resolve<FleetWriteResult[]>([]));
    drawRow(row('max_panes', 64), write);
    await typeAndEnter(text);
    expect(screen.getByRole('alert').textContent).toBe(error);
    expect(write).not.toHaveBeenCalled();
  });

  it('an unchanged number sends nothing', async () => {
    const write = vi.fn(() => Promise.resolve<FleetWriteResult[]>([]));
    drawRow(row('max_panes', 64), write);
    await typeAndEnter(' 64 ');
    await act(async () => fireEvent.blur(paneField()));
    expect(write).not.toHaveBeenCalled();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  const readOnly: [string, unknown, string][] = [
    ['a cache lifetime no option names', '2h', 'Set'],
    ['the cleanup policy', { action: 'archive', days: 30 }, 'Archive after 30 days'],
  ];
  it.each(readOnly)('%s is shown read-only', (_name, value, words) => {
    const key = typeof value === 'string' ? 'cache_ttl' : 'settled_retention';
    drawRow(row(key, value, [{ machine: 'B', id: 'b', value: null }]), vi.fn());
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(screen.getByLabelText(`Fleet default: ${specFor(key).label}`).textContent).toBe(words);
    expect(screen.getByText('B uses its own')).toBeTruthy();
  });

  it('a cache lifetime an option names is a select', () => {
    drawRow(row('cache_ttl', '5m'), vi.fn());
    const select = screen.getByRole('combobox', { name: 'Fleet default: Prompt cache lifetime' });
    expect(select.textContent).toContain('5 minutes');
  });
});

describe('the source line on a machine page', () => {
  function drawNote(context: Partial<SettingSource>) {
    const value: SettingSource = {
      sources: { max_panes: 'machine' },
      inFleet: true,
      fleetDefault: () => '64',
      blockedReason: null,
      ...context,
    };
    return render(
      <SettingSourceContext.Provider value={value}>
        <SettingSourceNote setting="max_panes" label="Pane limit" />
      </SettingSourceContext.Provider>,
    );
  }

  const greyed: [string, Partial<SettingSource>, string][] = [
    ['not connected', { blockedReason: PAGE_NOT_CONNECTED }, PAGE_NOT_CONNECTED],
    ['no machine scope', { blockedReason: PAGE_NEEDS_SCOPE }, PAGE_NEEDS_SCOPE],
    ['a daemon too old', { blockedReason: PAGE_TOO_OLD }, PAGE_TOO_OLD],
    ['no way to send', { blockedReason: null }, PAGE_NOT_CONNECTED],
  ];
  it.each(greyed)('Use fleet default is greyed for %s', async (_name, context, reason) => {
    drawNote(context);
    const link = screen.getByRole('button', { name: 'Use fleet default for Pane limit' });
    expect(link.getAttribute('aria-disabled')).toBe('true');
    expect(link.getAttribute('title')).toBe(reason);
    expect(screen.getByText(reason)).toBeTruthy();
  });

  it('greyed, a click sends nothing', async () => {
    const use = vi.fn<(key: string) => Promise<unknown>>();
    drawNote({ blockedReason: PAGE_NEEDS_SCOPE, onUseFleetDefault: use });
    fireEvent.click(screen.getByRole('button', { name: 'Use fleet default for Pane limit' }));
    expect(use).not.toHaveBeenCalled();
  });

  it('sends the key and words a failure', async () => {
    const use = vi.fn<(key: string) => Promise<unknown>>().mockRejectedValueOnce(new Error(''));
    drawNote({ onUseFleetDefault: use });
    expect(screen.getByText(/This machine · fleet default is 64 ·/)).toBeTruthy();
    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: 'Use fleet default for Pane limit' })),
    );
    expect(use).toHaveBeenCalledWith('max_panes');
    expect(screen.getByRole('alert').textContent).toBe('Could not go back to the fleet default.');
  });

  function drawPage(binding: Partial<FleetSourceBinding>) {
    const full: FleetSourceBinding = {
      sources: {},
      inFleet: true,
      fleetId: FLEET,
      blockedReason: null,
      useFleetDefault: () => Promise.resolve({}),
      ...binding,
    };
    return render(
      <MachineSettingSources binding={full}>
        <SettingsGroup>
          <SettingsRow label="Pane limit" />
          <SettingsRow label="Restart agent sessions that exit unexpectedly" />
          <SettingsRow label="Projects folder" />
          <SettingsRow label="Resources" />
        </SettingsGroup>
      </MachineSettingSources>,
    );
  }

  it("names each row's source from the tree and the record's default", () => {
    fleetRecordStore.set(FLEET, {
      fields: { 'default.max_panes': { value: 64, updated_at: 1, machine_id: A } },
      from: ['a'],
    });
    const { container } = drawPage({
      sources: { max_panes: 'machine', auto_restart: 'fleet' },
    });
    const lineOf = (label: string) =>
      container.querySelector(`[data-row="${label}"] .fleet-source`)?.textContent ?? null;
    expect(lineOf('Pane limit')).toBe('This machine · fleet default is 64 · Use fleet default');
    expect(lineOf('Restart agent sessions that exit unexpectedly')).toBe('Fleet default');
    expect(lineOf('Projects folder')).toBe('This machine only');
    expect(lineOf('Resources')).toBeNull();
  });

  it('outside a fleet no row says anything', () => {
    const { container } = drawPage({ inFleet: false, sources: {} });
    expect(container.querySelector('.fleet-source')).toBeNull();
  });
});

describe('the sheet on the compact layout', () => {
  it("lists each machine under the setting, an unknown cell in its column's words", async () => {
    const now = 10 * 3_600_000;
    const members: DefaultsMember[] = [
      { id: 'a', name: 'A', thisComputer: true, settings: {}, source: { max_panes: 'fleet' } },
      {
        id: 'b',
        name: 'B',
        thisComputer: false,
        settings: { max_panes: 128 },
        source: { max_panes: 'machine' },
        useBlocked: 'needs the machine scope on B to use the fleet default',
      },
      { id: 'c', name: 'C', thisComputer: false, connected: false, settings: {}, source: {} },
      { id: 'd', name: 'D', thisComputer: false, settings: undefined, source: undefined },
    ];
    const view = fleetDefaultsView(
      { 'default.max_panes': { value: 64, updated_at: 1, machine_id: A } },
      members,
    );
    const { groups } = fleetMatrix(view, members, now);
    const { container } = render(
      <FleetDefaultsPhoneList groups={groups} write={vi.fn()} nameOf={nameOf} disabled={false} />,
    );
    const lines = [...container.querySelectorAll('.fleet-phone-line')].map((l) => l.textContent);
    expect(lines).toEqual([
      'Fleet default',
      'A64',
      'B128its ownUse fleet defaultneeds the machine scope on B to use the fleet default',
      'CC is not connected',
      'DD does not report this',
    ]);
    expect(screen.getByRole('textbox', { name: 'Fleet default: Pane limit' })).toBeTruthy();
  });
});
