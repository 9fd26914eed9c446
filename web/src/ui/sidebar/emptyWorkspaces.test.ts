import { refKey } from '../../core/stateTree';
import type { Tab } from '../../core/types/machineState';
import { renderHook } from '@testing-library/react';
import {
  hideEmptyWorkspaces,
  NO_WORKSPACES_SEEN,
  noteFreshWorkspaces,
  useFreshWorkspaces,
} from './emptyWorkspaces';
import type { MachineSlice, ProjectGroup, Reach } from './machineTree';

const slice = (machineId: string, ws: [string, number][], reach: Reach = 'live'): MachineSlice => ({
  machineId,
  machineName: machineId,
  reach,
  lastConnectedAt: null,
  workspaces: ws.map(([id, tabs]) => ({
    id,
    name: id,
    cwd: '/',
    tabs: Array.from({ length: tabs }, () => tab),
  })),
});

const tab: Tab = { id: 't', name: 't', panes: [] };
const group = (name: string, members: [string, string, number][]): ProjectGroup => ({
  key: name,
  name,
  spansMachines: members.length > 1,
  byOrigin: false,
  members: members.map(([machineId, id, tabs]) => ({
    machineId,
    machineName: machineId,
    workspace: { id, name, cwd: '/', tabs: Array.from({ length: tabs }, () => tab) },
    reach: 'live',
    lastConnectedAt: null,
  })),
});

describe('hiding empty workspaces', () => {
  const groups = [
    group('api', [['m1', 'w1', 2]]),
    group('docs', [['m1', 'w2', 0]]),
    // A project with sessions on one machine and none on the other is not empty.
    group('web', [
      ['m1', 'w3', 0],
      ['m2', 'w3', 1],
    ]),
    group('kept', [['m2', 'w4', 0]]),
  ];
  const names = (shown: readonly ProjectGroup[]) => shown.map((g) => g.name);

  it('leaves out only empty sections nobody keeps, and says what there is to toggle', () => {
    const kept = (machineId: string, id: string) => machineId === 'm2' && id === 'w4';
    const hidden = hideEmptyWorkspaces(groups, true, kept);
    expect([names(hidden.groups), hidden.anyEmpty, hidden.anyHidden]).toEqual([
      ['api', 'web', 'kept'],
      true,
      true,
    ]);
    const all = hideEmptyWorkspaces(groups, false, kept);
    expect([all.groups, all.anyEmpty, all.anyHidden]).toEqual([groups, true, false]);
    const full = hideEmptyWorkspaces(groups.slice(0, 1), true, kept);
    expect([full.anyEmpty, full.anyHidden]).toEqual([false, false]);
  });

  it('counts as fresh only what a machine shows after its first tree', () => {
    const first = noteFreshWorkspaces(NO_WORKSPACES_SEEN, [slice('m1', [['w1', 0]])]);
    expect(first.fresh.size).toBe(0);
    // Nothing new: the same object, so the view rests.
    expect(noteFreshWorkspaces(first, [slice('m1', [['w1', 0]])])).toBe(first);
    const later = noteFreshWorkspaces(first, [
      // Several new at once.
      slice('m1', [
        ['w1', 0],
        ['w9', 0],
        ['w8', 0],
      ]),
      // A machine first seen now brings what it already had.
      slice('m2', [['w5', 0]]),
    ]);
    expect([...later.fresh]).toEqual([refKey('m1', 'w9'), refKey('m1', 'w8')]);
    expect([...(later.known.get('m1') ?? [])]).toEqual(['w1', 'w9', 'w8']);
    // What was seen before is not changed.
    expect([...(first.known.get('m1') ?? [])]).toEqual(['w1']);
    // A fresh workspace that gets a session is not new any more.
    const used = noteFreshWorkspaces(later, [
      slice('m1', [
        ['w1', 0],
        ['w9', 1],
        ['w8', 0],
      ]),
      slice('m2', [['w5', 0]]),
    ]);
    expect([...used.fresh]).toEqual([refKey('m1', 'w8')]);
  });
});

describe('useFreshWorkspaces', () => {
  const draw = (slices: MachineSlice[]) =>
    renderHook(({ s }) => useFreshWorkspaces(s), { initialProps: { s: slices } });

  it("seeds from a machine's first answer, and marks what comes after", () => {
    const view = draw([slice('m1', [['w1', 0]])]);
    expect(view.result.current.fresh.size).toBe(0);
    expect(view.result.current.seenOn('m1')).toBe(true);
    expect(view.result.current.seenOn('m1', 'w1')).toBe(true);
    view.rerender({
      s: [
        slice('m1', [
          ['w1', 0],
          ['w2', 0],
        ]),
      ],
    });
    expect([...view.result.current.fresh]).toEqual([refKey('m1', 'w2')]);
  });

  it('does not see a machine still pending, nor a tree not loaded yet', () => {
    const view = draw([slice('m1', [['w1', 0]], 'pending'), slice('m2', [])]);
    expect(view.result.current.seenOn('m1')).toBe(false);
    expect(view.result.current.seenOn('m2')).toBe(false);
    // When they answer, their whole trees are what they already had.
    view.rerender({ s: [slice('m1', [['w1', 0]]), slice('m2', [['w3', 0]])] });
    expect(view.result.current.fresh.size).toBe(0);
    expect(view.result.current.seenOn('m2', 'w3')).toBe(true);
  });

  it('marks nothing new when a view leaves workspaces out and brings them back', () => {
    const full = [
      slice('m1', [
        ['w1', 1],
        ['w2', 0],
      ]),
    ];
    const view = draw(full);
    const first = view.result.current;
    // A settled view draws only what has settled sessions; what was seen stays seen.
    view.rerender({ s: [slice('m1', [['w1', 1]])] });
    view.rerender({ s: full });
    expect(view.result.current.fresh.size).toBe(0);
    expect(view.result.current).toBe(first);
  });
});
