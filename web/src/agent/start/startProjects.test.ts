// @vitest-environment node
import type { Workspace } from '../../core/types/machineState';
import { sortWorkspaces, startProjects } from './startProjects';

const ws = (id: string, name: string, over: Partial<Workspace> = {}): Workspace => ({
  id,
  name,
  cwd: `/src/${name}`,
  tabs: [],
  ...over,
});

describe('the workspace list of the sheet', () => {
  it('sorts the Swedish way, numbers by value, then by id', () => {
    const names = [
      'Örn',
      'zeta',
      'Äpple',
      'Alpha',
      'Åka',
      'Project 10',
      'Project 2',
      'éclair',
      'b',
    ];
    const got = sortWorkspaces(names.map((name, i) => ({ id: `w${9 - i}`, name })));
    expect(got.map((w) => w.name)).toEqual([
      'Alpha',
      'b',
      'éclair',
      'Project 2',
      'Project 10',
      'zeta',
      'Åka',
      'Äpple',
      'Örn',
    ]);
    expect(
      sortWorkspaces([
        { id: 'b', name: 'api' },
        { id: 'a', name: 'API' },
      ]).map((w) => w.id),
    ).toEqual(['a', 'b']);
  });

  it('makes one entry per project across machines, represented on the sheet', () => {
    const origin = 'git.test/acme/api';
    const slices = [
      {
        machineId: 'local',
        machineName: 'desk',
        workspaces: [
          ws('w1', 'api', { origin }),
          ws('w2', 'api-second', { origin: 'GIT.test/acme/api' }),
          ws('sys', 'Machine tasks', { system: true }),
          ws('w3', 'notes'),
        ],
      },
      {
        machineId: 'far',
        machineName: 'far box',
        workspaces: [ws('w1', 'api-far', { origin }), ws('w7', 'notes')],
      },
    ];
    const { entries, selected } = startProjects(slices, { machineId: 'far', workspaceId: 'w1' });
    expect(entries.map((e) => [e.machineId, e.workspaceId, e.machineIds, e.machineNames])).toEqual([
      ['far', 'w1', ['local', 'far'], ['desk', 'far box']],
      // A second checkout of the origin on one machine stays its own entry.
      ['local', 'w2', ['local'], ['desk']],
      ['far', 'w7', ['local', 'far'], ['desk', 'far box']],
    ]);
    expect(selected).toBe(entries[0]!.id);
    // One machine with workspaces names none.
    const one = startProjects([slices[0]!, { ...slices[1]!, workspaces: [] }], {
      machineId: 'local',
      workspaceId: 'w3',
    });
    expect(one.entries.every((e) => e.machineNames === undefined)).toBe(true);
    expect(one.entries.find((e) => e.id === one.selected)?.workspaceId).toBe('w3');
  });

  it('lists the members of a shared workspace, one per machine, with the machine its record pins', () => {
    const PID = `p_${'b'.repeat(32)}`;
    const shared = (id: string, over: Partial<Workspace> = {}) =>
      ws(id, 'api', { project: { id: PID }, fixed_machine: 'd-far', ...over });
    const slices = [
      { machineId: 'local', machineName: 'desk', workspaces: [shared('w1')] },
      {
        machineId: 'far',
        machineName: 'far box',
        workspaces: [shared('w2', { folder_missing: true, needs_gpu: true }), shared('w3')],
      },
      // A member whose daemon does not keep the field does not count.
      {
        machineId: 'old',
        machineName: 'old',
        workspaces: [shared('w4', { fixed_machine: undefined })],
        knowsFixedMachine: false,
      },
    ];
    const ids = { local: 'd-local', far: 'd-far', old: 'd-old' };
    const { entries } = startProjects(
      slices,
      { machineId: 'local', workspaceId: 'w1' },
      'local',
      ids,
    );
    expect(entries).toHaveLength(2);
    const [entry] = entries;
    expect(
      entry?.members?.map((m) => [m.machineId, m.workspaceId, m.folderMissing, m.needsGpu]),
    ).toEqual([
      ['local', 'w1', false, false],
      ['far', 'w2', true, true],
      ['old', 'w4', false, false],
    ]);
    expect(entry?.fixedMachine).toBe('far');
    // Members that disagree pin nothing: Tarvo picks.
    const split = startProjects(
      [slices[0]!, { ...slices[1]!, workspaces: [shared('w2', { fixed_machine: 'd-local' })] }],
      { machineId: 'local', workspaceId: 'w1' },
      'local',
      ids,
    );
    expect(split.entries[0]?.fixedMachine).toBeUndefined();
  });
});
