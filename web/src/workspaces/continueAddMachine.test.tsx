import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { Workspace } from '../core/types/machineState';
import type { HeldRequester, MachineAccess } from '../machines/access';
import { useContinueAddMachine, type ContinueSource } from './addMachine';

const P = `p_${'c'.repeat(32)}`;
const ws = (id: string, project?: string): Workspace => ({
  id,
  name: 'app',
  cwd: `/src/${id}`,
  tabs: [],
  ...(project !== undefined ? { project: { id: project } } : {}),
});
const hello = (scopes: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  scopes,
});

function fakeAccess() {
  const released: string[] = [];
  const asked: string[] = [];
  const access: MachineAccess = {
    machines: [
      { id: 'desk', name: 'Desk', isLocal: true },
      { id: 'tower', name: 'Tower' },
    ],
    activeId: 'desk',
    ask: () => Promise.resolve({}),
    requestFor: (machineId): HeldRequester => ({
      machineId,
      live: false,
      request: (type) => {
        asked.push(`${machineId} ${type}`);
        return Promise.resolve({});
      },
      onEvent: () => () => {},
      release: () => released.push(machineId),
    }),
    subscribeCloneOn: () => () => {},
  };
  return { access, released, asked };
}

describe('adding from the Continue dialog', () => {
  const scopes: Record<string, DaemonInfo> = {
    desk: hello(['workspace', 'machine']),
    tower: hello(['workspace']),
    viewer: hello(['view']),
  };
  const daemonOf = (id: string) => scopes[id] ?? null;
  const source: ContinueSource = { machineId: 'desk', workspace: ws('w1', P) };

  it.each([
    ['a machine without the project', { id: 'tower', workspaces: [ws('w9')] }, true],
    [
      'a machine holding a checkout of the project',
      { id: 'tower', workspaces: [ws('w9', P)] },
      false,
    ],
    ['a machine that grants no workspace scope', { id: 'viewer', workspaces: [] }, false],
    ['the source itself', { id: 'desk', workspaces: [] }, false],
  ])('%s: %s', (_name, target, expected) => {
    const { access } = fakeAccess();
    const { result } = renderHook(() => useContinueAddMachine(access, source, daemonOf));
    expect(result.current.canAdd(target)).toBe(expected);
  });

  it('holds both machines while open, offers the one target, and lets both go on close', async () => {
    const { access, released, asked } = fakeAccess();
    const { result, unmount } = renderHook(() => useContinueAddMachine(access, source, daemonOf));
    expect(result.current.setup).toBeNull();
    act(() => result.current.open({ id: 'tower', workspaces: [ws('w9')] }));
    const setup = result.current.setup!;
    expect(setup.source).toMatchObject({
      projectId: P,
      machineName: 'Desk',
      canWritePermissions: true,
    });
    expect(setup.targets.map((t) => [t.id, t.name, t.canWritePermissions])).toEqual([
      ['tower', 'Tower', false],
    ]);
    expect(setup.targets[0]?.subscribeClone).toBeDefined();
    await setup.targets[0]!.request('machine.info');
    expect(asked).toEqual(['tower machine.info']);
    act(() => result.current.close());
    expect(result.current.setup).toBeNull();
    expect(released.sort()).toEqual(['desk', 'tower']);
    act(() => result.current.open({ id: 'tower', workspaces: [] }));
    unmount();
    expect(released.sort()).toEqual(['desk', 'desk', 'tower', 'tower']);
  });
});
