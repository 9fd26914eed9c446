// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { MemberState } from '../../workspaces/carrier';
import {
  carryBeforeStart,
  carryHold,
  holdLine,
  memberMachines,
  memberUnavailable,
  recordNeedsGpu,
} from './sharedMembers';
import type { StartMember } from './startProjects';

const member = (machineId: string, over: Partial<StartMember> = {}): StartMember => ({
  machineId,
  machineName: machineId,
  workspaceId: `w_${machineId}`,
  cwd: '/src/api',
  folderMissing: false,
  needsGpu: false,
  ...over,
});

describe('the members of a shared workspace', () => {
  it.each<[string, Partial<StartMember>, boolean, MemberState | undefined, string | undefined]>([
    ['a member that can start', {}, true, { state: 'in_sync' }, undefined],
    [
      'a gone folder',
      { folderMissing: true },
      true,
      undefined,
      'the folder /src/api is gone on box',
    ],
    ['a daemon too old', {}, true, { state: 'too_old' }, 'update box to use this'],
    ['no connection', {}, false, undefined, 'box is not connected'],
    [
      'behind for want of one',
      {},
      true,
      { state: 'behind', reason: 'not_connected' },
      'box is not connected',
    ],
  ])('%s', (_n, over, connected, state, reason) => {
    expect(memberUnavailable(member('m', over), 'box', connected, state)).toBe(reason);
  });

  it('names members as this client does, and takes "Needs a GPU" from one in sync', () => {
    const members = [member('m1', { machineName: 'theirs' }), member('m2', { needsGpu: true })];
    expect(
      memberMachines(members, [{ id: 'm1', name: 'desk', connected: true }], {
        m1: { state: 'in_sync' },
      }),
    ).toEqual([
      { id: 'm1', name: 'desk', connected: true },
      { id: 'm2', name: 'm2', connected: false, unavailable: 'm2 is not connected' },
    ]);
    expect(recordNeedsGpu(members, {})).toBe(false);
    expect(recordNeedsGpu(members, { m2: { state: 'in_sync' } })).toBe(true);
  });

  it.each<[MemberState | undefined, string | null, boolean]>([
    [undefined, null, false],
    [{ state: 'in_sync' }, null, false],
    [{ state: 'behind', reason: 'not_connected' }, 'box is not connected.', false],
    [
      { state: 'behind', reason: 'lacks_scope', scope: 'machine' },
      'box has older rules: this device may not administer it.',
      true,
    ],
    [
      { state: 'behind', reason: 'lacks_scope', scope: 'workspace' },
      'box has older rules: this device may not change its workspaces.',
      true,
    ],
    [
      { state: 'behind', reason: 'lacks_scope', scope: 'view' },
      'box has older rules: this device may not see it.',
      true,
    ],
    [
      { state: 'behind', reason: 'lacks_scope', scope: 'agent' },
      'box has older rules: this device may not drive its agents.',
      true,
    ],
    [
      { state: 'behind', reason: 'refused', message: 'record too large' },
      'box has older rules: it turned the update down ("record too large").',
      true,
    ],
    [
      { state: 'behind', reason: 'refused', message: '' },
      'box has older rules: it turned the update down.',
      true,
    ],
    [
      { state: 'behind', reason: 'moved' },
      'box has older rules: its record changed while it was being updated.',
      true,
    ],
    [
      { state: 'behind', reason: 'unverified' },
      'box has older rules: the update could not be confirmed there.',
      true,
    ],
  ])('holds a start on a member %j', (state, message, own) => {
    const hold = carryHold(state, 'box');
    expect(hold?.message ?? null).toBe(message);
    if (hold !== null) expect(hold.ownSettings).toBe(own);
  });

  it('carries first, then holds by what the pass and the member say', async () => {
    const ask = (reconcile: () => Promise<Record<string, MemberState>>, reason?: string) =>
      carryBeforeStart({
        projectId: 'p',
        machineId: 'm',
        machine: 'box',
        reconcile,
        reasonNow: () => reason,
      });
    expect((await ask(async () => ({ m: { state: 'in_sync' } }))).hold).toBeNull();
    expect((await ask(() => Promise.reject(new Error('timed out')))).hold).toEqual({
      message: 'box has older rules: the update did not reach it ("timed out").',
      ownSettings: true,
    });
    expect((await ask(async () => ({}), 'the folder /x is gone on box')).hold).toEqual({
      message: 'The folder /x is gone on box.',
      ownSettings: false,
    });
  });

  it('says in the footer what pressing again and the own copy do', () => {
    const hold = {
      message: 'box has older rules: this device may not administer it.',
      ownSettings: true,
    };
    expect(holdLine(hold, 'box', true)).toBe(
      `box has older rules: this device may not administer it. Start tries again. "Start with box's own settings" starts on the rules box has.`,
    );
    expect(holdLine({ ...hold, ownSettings: false }, 'box', false)).toBe(hold.message);
  });
});
