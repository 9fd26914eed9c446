// @vitest-environment node
import { refKey } from '../../core/stateTree';
import type { Tab } from '../../core/types/machineState';
import { hideEmptyWorkspaces, NO_WORKSPACES_SEEN, noteFreshWorkspaces } from './emptyWorkspaces';
import type { ProjectGroup } from './machineTree';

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
    const first = noteFreshWorkspaces(NO_WORKSPACES_SEEN, [group('api', [['m1', 'w1', 0]])]);
    expect(first.fresh.size).toBe(0);
    // Nothing new: the same object, so the view rests.
    expect(noteFreshWorkspaces(first, [group('api', [['m1', 'w1', 0]])])).toBe(first);
    const later = noteFreshWorkspaces(first, [
      group('api', [['m1', 'w1', 0]]),
      group('new', [['m1', 'w9', 0]]),
      // Several new at once, one of them in two sections.
      group('more', [['m1', 'w8', 0]]),
      group('again', [['m1', 'w9', 0]]),
      // A machine first seen now brings what it already had.
      group('far', [['m2', 'w5', 0]]),
    ]);
    expect([...later.fresh]).toEqual([refKey('m1', 'w9'), refKey('m1', 'w8')]);
    expect([...(later.known.get('m1') ?? [])]).toEqual(['w1', 'w9', 'w8']);
    // What was seen before is not changed.
    expect([...(first.known.get('m1') ?? [])]).toEqual(['w1']);
  });
});
