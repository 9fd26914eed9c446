import { afterEach, describe, expect, it } from 'vitest';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { originKey, projectName, repoName } from './machineTree';
import {
  PROJECT_DENSITY_KEY,
  PROJECT_LAYOUT_KEY,
  flatProjectRows,
  readProjectRowPrefs,
} from './projectRows';
import type { SectionMember } from './WorkspaceSection';

const ws = (name: string, origin?: string, tabs: Tab[] = []): Workspace => ({
  id: name,
  name,
  cwd: `/src/${name}`,
  tabs,
  ...(origin === undefined ? {} : { origin }),
});

describe('project names and keys', () => {
  it.each([
    [' GitHub.com/Org/Repo ', 'github.com/org/repo'],
    ['github.com/org/repo', 'github.com/org/repo'],
    ['', null],
    ['   ', null],
    [undefined, null],
  ])('origin %j keys as %j', (origin, key) => {
    expect(originKey(ws('a', origin))).toBe(key);
  });

  it.each([
    [
      'two names, one origin: the repository',
      [ws('api', 'github.com/org/repo/'), ws('api-server', 'github.com/org/repo')],
      'repo',
    ],
    ['one name', [ws('web', 'x/a'), ws('web', 'y/b')], 'web'],
    ['no origin: the first name', [ws('one'), ws('two')], 'one'],
    ['none', [], ''],
  ])('%s', (_name, list, expected) => {
    expect(projectName(list)).toBe(expected);
  });

  it('a repository name is the last segment', () => {
    expect(repoName('github.com/Org/Repo//')).toBe('Repo');
    expect(repoName('///')).toBe('///');
  });
});

describe('the stored view', () => {
  afterEach(() => localStorage.clear());
  it.each([
    [null, null, 'dense', 'tree'],
    ['airy', 'flat', 'airy', 'flat'],
    ['AIRY', 'list', 'dense', 'tree'],
  ])('%j and %j read as %s %s', (density, layout, d, l) => {
    if (density !== null) localStorage.setItem(PROJECT_DENSITY_KEY, density);
    if (layout !== null) localStorage.setItem(PROJECT_LAYOUT_KEY, layout);
    expect(readProjectRowPrefs()).toEqual({ density: d, layout: l });
  });
});

describe('the flat list', () => {
  const pane = (id: string, cwd: string): Pane => ({
    id,
    kind: 'terminal',
    title: id,
    status: 'running',
    cwd,
  });
  const member = (machine: string, tabs: Tab[]): SectionMember => ({
    key: `${machine}:app`,
    machineId: machine,
    workspace: {
      ...ws('app', 'github.com/org/app', tabs),
      cwd: '/src/app',
    },
    connected: true,
    selectedTabId: null,
    handlers: {
      onSelectSession: () => {},
      onRenameSession: () => {},
      onDeleteSession: () => {},
    },
  });
  const tab = (id: string, cwd: string): Tab => ({ id, name: id, panes: [pane(`p${id}`, cwd)] });
  const WT = '/src/app/.tarvo-worktrees/';

  it('lists every machine checkout session before any worktree session, by priority within', () => {
    const a = member('A', [tab('a-wt', `${WT}x`), tab('a1', '/src/app'), tab('a2', '/src/app')]);
    const b = member('B', [tab('b-wt', `${WT}y`), tab('b1', '/src/app')]);
    const rank: Record<string, number> = { a2: 5 };
    const rows = flatProjectRows(
      [{ group: { name: 'app' }, members: [a, b] }],
      (t) => rank[t.id] ?? 0,
    );
    expect(rows.map((r) => r.tab.id)).toEqual(['a2', 'a1', 'b1', 'a-wt', 'b-wt']);
    expect(new Set(rows.map((r) => r.projectName))).toEqual(new Set(['app']));
  });
});
