// @vitest-environment node
import type { Workspace } from '../../core/types/machineState';
import { sortWorkspaces, startProjects, workspaceRows } from './startProjects';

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

  it('narrows by name or folder, case and outer blanks ignored', () => {
    const rows = [ws('1', 'api'), ws('2', 'web', { cwd: '/src/Frontend' })];
    expect(workspaceRows(rows, '  FRONT ').map((r) => r.id)).toEqual(['2']);
    expect(workspaceRows(rows, '')).toHaveLength(2);
    expect(workspaceRows(rows, 'nothing')).toEqual([]);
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
});
