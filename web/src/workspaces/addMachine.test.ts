// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { WorkspaceCloneEvent } from '../core/workspaceClone';
import {
  addCandidates,
  addMachine,
  carriedFields,
  needsMachineScope,
  workspaceAt,
  type AddSource,
  type AddTarget,
} from './addMachine';

const hello = (scopes?: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  ...(scopes ? { scopes } : {}),
});
const stamp = (value: unknown) => ({ value, updated_at: 5, machine_id: 'm_x' });

describe('carriedFields', () => {
  it('keeps value and stamp unchanged and drops what a carry cannot send', () => {
    expect(
      carriedFields({
        name: stamp('demo'),
        needs_gpu: stamp(false),
        unset: { updated_at: 5, machine_id: 'm_x' },
        zero: { value: 1, updated_at: 0, machine_id: 'm_x' },
        text_time: { value: 1, updated_at: '5', machine_id: 'm_x' },
        no_machine: { value: 1, updated_at: 5 },
        not_object: 'x',
        ['__proto__']: stamp('polluted'),
      }),
    ).toEqual({ name: stamp('demo'), needs_gpu: stamp(false), ['__proto__']: stamp('polluted') });
    expect(({} as Record<string, unknown>).value).toBeUndefined();
  });
});

describe('needsMachineScope', () => {
  it.each([
    ['workspace fields only', { name: stamp('a'), needs_gpu: stamp(true) }, false],
    ['uploads stopped', { artifacts_no_upload: stamp(true) }, false],
    ['uploads turned back on', { artifacts_no_upload: stamp(false) }, true],
    ['a tool access field', { 'tool_access.ssh': stamp('off') }, true],
  ])('%s: %s', (_name, fields, needed) => {
    expect(needsMachineScope(fields)).toBe(needed);
  });
});

describe('addCandidates', () => {
  const machines = [
    { id: 'a', connected: true, hello: hello(['workspace', 'machine']) },
    { id: 'b', connected: true, hello: hello(['workspace']) },
    { id: 'c', connected: false, hello: hello() },
    { id: 'd', connected: true, hello: hello(['view']) },
    { id: 'e', connected: true, hello: hello() },
  ];
  it.each([
    [false, ['b', 'e']],
    [true, ['e']],
  ])('with the machine scope needed %s: %j', (needsMachine, ids) => {
    expect(addCandidates(machines, new Set(['a']), needsMachine).map((m) => m.id)).toEqual(ids);
  });
});

describe('workspaceAt', () => {
  const workspaces = [
    { id: 'w1', cwd: '/srv/tool/' },
    { id: 'w2', cwd: 'C:\\work\\app\\' },
  ];
  it.each([
    ['/srv/tool', 'w1'],
    ['/srv/tool//', 'w1'],
    ['C:\\work\\app', 'w2'],
    ['/srv/tools', null],
    ['', null],
  ])('%s', (cwd, id) => {
    expect(workspaceAt(workspaces, cwd)?.id ?? null).toBe(id);
  });
});

describe('one add', () => {
  const PID = `p_${'a'.repeat(32)}`;
  const stampOf = (value: unknown) => ({ value, updated_at: 5, machine_id: `m_${'1'.repeat(32)}` });

  function rig(create: (params: Record<string, unknown>) => Promise<unknown>) {
    const sent: string[] = [];
    const cloneListeners = new Set<(event: WorkspaceCloneEvent) => void>();
    const lostListeners = new Set<() => void>();
    const source: AddSource = {
      machineName: 'desk',
      workspace: { id: 'w1', name: 'demo', originUrl: 'https://github.com/acme/demo.git' },
      request: async (type) => {
        sent.push(`source ${type}`);
        if (type === 'workspace.project.set') return { project: { id: PID } };
        if (type === 'workspace.project.get')
          return { project: { id: PID, fields: { name: stampOf('demo'), junk: { value: 1 } } } };
        return {};
      },
    };
    const target: AddTarget = {
      name: 'far',
      request: async (type, params = {}) => {
        sent.push(`target ${type}`);
        return create(params);
      },
      subscribeClone: (listener) => {
        cloneListeners.add(listener);
        return () => cloneListeners.delete(listener);
      },
      onLost: (listener) => {
        lostListeners.add(listener);
        return () => lostListeners.delete(listener);
      },
    };
    const frame = (
      state: WorkspaceCloneEvent['state'],
      extra: Partial<WorkspaceCloneEvent> = {},
    ) => {
      for (const l of [...cloneListeners])
        l({ type: 'event', event: 'workspace.clone', clone_id: 'clone_1', state, ...extra });
    };
    const lose = () => {
      for (const l of [...lostListeners]) l();
    };
    return { sent, source, target, frame, lose, cloneListeners, lostListeners };
  }

  it('a failed create after a mint takes the share back and says so', async () => {
    const r = rig(() => Promise.reject(new Error('folder taken')));
    await expect(
      addMachine(r.source, r.target, { kind: 'folder', folder: '/srv/demo' }),
    ).rejects.toThrow('folder taken. demo is not shared, as before.');
    expect(r.sent).toEqual([
      'source workspace.project.set',
      'source workspace.project.get',
      'target workspace.create',
      'source workspace.project.detach',
    ]);
  });

  it('keeps a clone frame that came before the reply, and sends the record with the create', async () => {
    let createParams: Record<string, unknown> = {};
    const r = rig(async (params) => {
      createParams = params;
      r.frame('running');
      r.frame('done', { workspace_id: 'w_far' });
      return { clone_id: 'clone_1' };
    });
    await expect(
      addMachine(r.source, r.target, { kind: 'clone', folder: '/srv/demo' }),
    ).resolves.toBe('w_far');
    expect(createParams).toEqual({
      name: 'demo',
      cwd: '/srv/demo',
      clone: { url: 'https://github.com/acme/demo.git' },
      project: { id: PID, fields: { name: stampOf('demo') } },
    });
    expect([r.cloneListeners.size, r.lostListeners.size]).toEqual([0, 0]);
  });

  it('fails, undoes and lets go when the target goes mid-clone', async () => {
    const r = rig(async () => ({ clone_id: 'clone_1' }));
    const added = addMachine(r.source, r.target, { kind: 'clone', folder: '/srv/demo' });
    await vi.waitFor(() => expect(r.lostListeners.size).toBe(2));
    r.frame('running');
    r.lose();
    await expect(added).rejects.toThrow(
      'Lost far while cloning; the clone may still finish there. demo is not shared, as before.',
    );
    expect(r.sent.at(-1)).toBe('source workspace.project.detach');
    expect([r.cloneListeners.size, r.lostListeners.size]).toEqual([0, 0]);
  });

  it('a shared source is not shared again nor taken back', async () => {
    const r = rig(() => Promise.reject(new Error('no room')));
    await expect(
      addMachine({ ...r.source, projectId: PID }, r.target, {
        kind: 'folder',
        folder: '/srv/demo',
      }),
    ).rejects.toThrow(/^no room$/);
    expect(r.sent).toEqual(['source workspace.project.get', 'target workspace.create']);
  });
});
