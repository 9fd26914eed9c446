// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Pane, Tab, Workspace } from '../core/types/machineState';
import { sameRowTree } from './rowTree';

const agent = (id: string, extra: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'agent',
  title: id,
  status: 'running',
  agent: { vendor: 'claude', turn: 'idle' },
  ...extra,
});
const tab = (id: string, name: string, pane: Pane): Tab => ({ id, name, panes: [pane] });
const tree = (...tabs: Tab[]): Workspace[] => [{ id: 'w', name: 'api', cwd: '/', tabs }];

// The row's session reports to the pane "lead" and its watch follows the pane "peer".
const child = tab(
  'child',
  'child',
  agent('c', {
    awaited_by: 'lead',
    watch: { id: 'w1', status: 'watching', session: { pane: 'peer' } },
  }),
);
const plain = tab('plain', 'plain', agent('x'));
const lead = (name: string) => tab('t-lead', name, agent('lead'));
const peer = (name: string) => tab('t-peer', name, agent('peer'));
const other = (name: string) => tab('t-other', name, agent('o'));

describe('what a row reads of its machine tree', () => {
  const before = tree(child, lead('Lead'), peer('Peer'), other('Other'));
  it.each<[string, Tab, Workspace[] | undefined, boolean]>([
    [
      'an unrelated session renamed',
      child,
      tree(child, lead('Lead'), peer('Peer'), other('New')),
      true,
    ],
    [
      'the session it reports to renamed',
      child,
      tree(child, lead('Boss'), peer('Peer'), other('Other')),
      false,
    ],
    [
      'the session it watches renamed',
      child,
      tree(child, lead('Lead'), peer('Friend'), other('Other')),
      false,
    ],
    ['the watched session left the tree', child, tree(child, lead('Lead'), other('Other')), false],
    ['a row with neither, whatever changed', plain, tree(plain), true],
    ['no tree given any more', child, undefined, false],
  ])('%s', (_, row, after, same) => {
    expect(sameRowTree(row, before, after)).toBe(same);
  });
});
