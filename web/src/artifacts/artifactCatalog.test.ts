import { describe, expect, it } from 'vitest';
import type { Workspace } from '../core/types/machineState';
import {
  catalogRows,
  filterOptions,
  filterRows,
  groupRows,
  NO_FILTER,
  openTabFor,
  rowWorkspaceKey,
  sessionKey,
  sessionOptionLabel,
  sortByUpdated,
  workspaceOptionLabel,
  type CatalogRow,
} from './artifactCatalog';
import type { ArtifactItem } from './artifactTypes';
import { testArtifact } from './catalogTestkit';

const art = (n: number, patch: Partial<ArtifactItem> = {}) =>
  testArtifact(n, { workspace_id: 'w_a', updated_at: n * 1000, ...patch });

const pane = (id: string) => ({
  id,
  kind: 'agent' as const,
  title: id,
  status: 'running' as const,
});
const workspaces: Workspace[] = [
  {
    id: 'w_a',
    name: 'alpha',
    cwd: '/src/alpha',
    tabs: [
      { id: 't_1', name: ' Fix bug ', panes: [pane('p_1')] },
      { id: 't_2', name: '', panes: [pane('p_2')] },
    ],
  },
  { id: 'w_b', name: 'beta', cwd: '/src/beta', tabs: [] },
];
const here = { machineId: 'm1', workspaceId: 'w_a', tabId: 't_2' };

function rowsOf(machineId: string, machineName: string, items: ArtifactItem[]): CatalogRow[] {
  return catalogRows({ machineId, machineName, workspaces }, items, here);
}

describe('catalog rows', () => {
  it.each([
    ['the tab in view', 'm1', 'w_a', 't_2'],
    ["another machine: the workspace's first tab", 'm2', 'w_a', 't_1'],
    ['a workspace without tabs', 'm1', 'w_b', null],
  ])('opens in %s', (_what, machineId, workspaceId, tab) => {
    const ws = workspaces.find((w) => w.id === workspaceId) ?? null;
    expect(openTabFor(machineId, ws, here)).toBe(tab);
  });

  it('opens nowhere without a workspace', () => {
    expect(openTabFor('m1', null, here)).toBeNull();
  });

  it.each([
    ['an owner in a named tab', { owner: { pane_id: 'p_1', title: 'claude' } }, 't_1', 'Fix bug'],
    ['an owner in an unnamed tab', { owner: { pane_id: 'p_2', title: 'claude' } }, 't_2', 'claude'],
    ['an owner whose tab is gone', { owner: { pane_id: 'p_9', title: '' } }, null, 'Session'],
  ])('names the session of %s', (_what, patch, tabId, name) => {
    const [row] = rowsOf('m1', 'one', [art(1, patch)]);
    expect(row?.session).toEqual({ tabId, name });
  });

  it('marks an artifact without an owner as closed and an unknown workspace by name', () => {
    const [row] = rowsOf('m1', 'one', [art(1, { workspace_id: 'w_gone' })]);
    expect(row).toMatchObject({ session: null, workspaceName: 'Unknown workspace', openTab: null });
    expect(row?.key).toBe(`m1:${art(1).id}`);
    expect(sessionKey(row!)).toBe('m1|w_gone|closed');
  });

  it('cleans the title an agent wrote', () => {
    const [row] = rowsOf('m1', 'one', [art(1, { title: 'Re\u202Eport\n\tdraft' })]);
    expect(row?.item.title).toBe('Report draft');
  });

  it('sorts newest first with ties by title', () => {
    const rows = rowsOf('m1', 'one', [
      art(1, { title: 'b', updated_at: 5 }),
      art(2, { title: 'a', updated_at: 5 }),
      art(3, { updated_at: 9 }),
    ]);
    expect(sortByUpdated(rows).map((r) => r.item.title)).toEqual(['Page 3', 'a', 'b']);
  });

  const one = sortByUpdated(
    rowsOf('m1', 'one', [
      art(1, { owner: { pane_id: 'p_1', title: 'x' } }),
      art(2, { workspace_id: 'w_b' }),
      art(3, { owner: { pane_id: 'p_1', title: 'x' }, title: 'Budget' }),
    ]),
  );
  const two = sortByUpdated([...one, ...rowsOf('m2', 'two', [art(4, { workspace_id: 'w_b' })])]);

  it.each([
    ['the query, trimmed and without case', { query: '  budGET ' }, ['Budget']],
    ['a workspace', { workspace: 'm1|w_b' }, ['Page 2']],
    ['a session', { session: 'm1|w_a|t_1' }, ['Budget', 'Page 1']],
    ['the focus', { focus: art(2).id }, ['Page 2']],
  ])('filters by %s', (_what, patch, titles) => {
    expect(filterRows(one, { ...NO_FILTER, ...patch }).map((r) => r.item.title)).toEqual(titles);
  });

  it.each([
    [
      'workspace, one machine',
      one,
      'workspace' as const,
      [
        ['alpha', '/src/alpha', 2],
        ['beta', '/src/beta', 1],
      ],
    ],
    [
      'workspace, two machines',
      two,
      'workspace' as const,
      [
        ['beta', '/src/beta · two', 1],
        ['alpha', '/src/alpha · one', 2],
        ['beta', '/src/beta · one', 1],
      ],
    ],
    [
      'session, one machine',
      one,
      'session' as const,
      [
        ['Fix bug', 'alpha', 2],
        ['Session closed', 'beta', 1],
      ],
    ],
    [
      'session, two machines',
      two,
      'session' as const,
      [
        ['Session closed', 'beta · two', 1],
        ['Fix bug', 'alpha · one', 2],
        ['Session closed', 'beta · one', 1],
      ],
    ],
  ])('groups by %s in the order of first rows', (_what, rows, grouping, expected) => {
    const machines = rows === two ? 2 : 1;
    expect(
      groupRows(rows, grouping, machines).map((g) => [g.head, g.second, g.rows.length]),
    ).toEqual(expected);
  });

  it('lists each filter option once in first-seen order, naming machines only with two', () => {
    expect(filterOptions(one, rowWorkspaceKey, (r) => workspaceOptionLabel(r, 1))).toEqual([
      { key: 'm1|w_a', label: 'alpha' },
      { key: 'm1|w_b', label: 'beta' },
    ]);
    expect(filterOptions(two, rowWorkspaceKey, (r) => workspaceOptionLabel(r, 2))[0]).toEqual({
      key: 'm2|w_b',
      label: 'beta · two',
    });
    expect(filterOptions(one, sessionKey, sessionOptionLabel).map((o) => o.label)).toEqual([
      'Fix bug · alpha',
      'Session closed · beta',
    ]);
  });
});
