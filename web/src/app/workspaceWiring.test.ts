import { afterEach, describe, expect, it } from 'vitest';
import { hasDraft, writeDraft } from '../agent/drafts';
import type { Workspace } from '../core/types/machineState';
import { NOT_CONNECTED } from '../ui/sessionActions/SessionActions';
import { workspaceDelete, workspaceUpdate, type RowMachineLink } from './sessionWiring';

afterEach(() => localStorage.clear());

const workspace = {
  id: 'w1',
  name: 'api',
  cwd: '/srv/api',
  tabs: [
    { id: 't1', name: 'work', panes: [{ id: 'p1', kind: 'agent', title: '', status: 'running' }] },
  ],
} as unknown as Workspace;

function link(connected: boolean, refusal: string | null = null) {
  const sent: [string, Record<string, unknown> | undefined][] = [];
  const machine: RowMachineLink = {
    connected: () => connected,
    editDenial: () => null,
    workspaces: () => [workspace],
    request: async (type, params) => {
      sent.push([type, params]);
      if (refusal !== null) throw new Error(refusal);
      return {};
    },
    fire: () => {},
    noteError: () => {},
  };
  return { machine, sent };
}

const pane = { machineId: 'm1', paneId: 'p1' };

describe('workspace update and delete', () => {
  it('sends the changed fields flat beside the workspace id', async () => {
    const { machine, sent } = link(true);
    await workspaceUpdate(machine)('w1', { needs_gpu: true, icon_path: 'none' });
    expect(sent).toEqual([
      ['workspace.update', { workspace_id: 'w1', needs_gpu: true, icon_path: 'none' }],
    ]);
  });

  it('refuses at once while the machine is not connected', async () => {
    const { machine, sent } = link(false);
    await expect(workspaceUpdate(machine)('w1', {})).rejects.toThrow(NOT_CONNECTED);
    await expect(workspaceDelete(machine, 'm1')('w1')).rejects.toThrow(NOT_CONNECTED);
    expect(sent).toEqual([]);
  });

  it('clears the drafts of its panes only once the machine confirmed the delete', async () => {
    writeDraft(pane, { text: 'half a thought', skills: [] });
    const refused = link(true, 'this device may not delete');
    await expect(workspaceDelete(refused.machine, 'm1')('w1')).rejects.toThrow('may not delete');
    expect(hasDraft(pane)).toBe(true);
    const taken = link(true);
    await workspaceDelete(taken.machine, 'm1')('w1');
    expect(taken.sent).toEqual([['workspace.delete', { workspace_id: 'w1' }]]);
    expect(hasDraft(pane)).toBe(false);
  });
});
