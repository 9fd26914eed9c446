import { act, renderHook } from '@testing-library/react';
import type { Tab } from '../../core/types/machineState';
import { inboxPane as pane, inboxTab as tab } from '../../testing/inboxTabs';
import { inboxCounts, inboxGroups, inboxSlices, useInboxView } from './inboxView';
import { groupProjects, type MachineSlice } from './machineTree';

const slice = (machineId: string, tabs: Tab[]): MachineSlice => ({
  machineId,
  machineName: machineId,
  reach: 'live',
  lastConnectedAt: null,
  workspaces: [
    { id: 'w', name: 'api', cwd: '/', tabs },
    { id: 'e', name: 'empty', cwd: '/e', tabs: [] },
  ],
});

const slices = [
  slice('m1', [
    tab('open', pane('a')),
    tab('done', pane('b', { settled: true })),
    tab('later', pane('c', { settled: true, snoozed_until: 9_000 })),
  ]),
  slice('m2', [tab('done2', pane('d', { settled: true }))]),
];
const tabIds = (view: Parameters<typeof inboxSlices>[1]) =>
  inboxSlices(slices, view).map((s) => s.workspaces.flatMap((w) => w.tabs.map((t) => t.id)));

describe('the inbox views', () => {
  it('count the settled and the snoozed sessions of every machine apart', () => {
    expect(inboxCounts(slices)).toEqual({ supported: true, settled: 2, snoozed: 1 });
    // A daemon that reports no settling offers no views.
    const plain = slice('m3', [
      { id: 't', name: 't', panes: [{ ...pane('x'), settled: undefined }] },
    ]);
    expect(inboxCounts([plain]).supported).toBe(false);
  });

  it('list each view’s sessions, and in a settled view only the sections with some', () => {
    expect(tabIds('inbox')).toEqual([['open'], []]);
    expect(tabIds('settled')).toEqual([['done'], ['done2']]);
    expect(tabIds('snoozed')).toEqual([['later'], []]);
    const names = (view: Parameters<typeof inboxSlices>[1]) =>
      inboxGroups(groupProjects(inboxSlices(slices, view)), view).map((g) => g.name);
    expect(names('inbox')).toEqual(['api', 'empty']);
    expect(names('snoozed')).toEqual(['api']);
  });

  it('hand back the very list when the view hides no session, so its groups are reused', () => {
    const open = [slice('m1', [tab('open', pane('a'))])];
    expect(inboxSlices(open, 'inbox')).toBe(open);
    expect(inboxSlices(open, 'settled')).not.toBe(open);
    expect(inboxSlices(slices, 'inbox')).not.toBe(slices);
  });

  it('go back to the inbox when the facade changes or settling is no longer offered', () => {
    const { result, rerender } = renderHook(
      ({ facade, supported }) => useInboxView(facade, supported),
      { initialProps: { facade: 'm1', supported: true } },
    );
    act(() => result.current[1]('settled'));
    expect(result.current[0]).toBe('settled');
    rerender({ facade: 'm2', supported: true });
    expect(result.current[0]).toBe('inbox');
    act(() => result.current[1]('snoozed'));
    rerender({ facade: 'm2', supported: false });
    expect(result.current[0]).toBe('inbox');
    // It stays there once settling is back.
    rerender({ facade: 'm2', supported: true });
    expect(result.current[0]).toBe('inbox');
  });
});
