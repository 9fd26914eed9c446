import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import { MachineAccessContext, type MachineAccess } from './access';
import { NOT_REACHABLE_HERE, useProjectsRoots } from './projectsRoots';

const info = (root?: string) => ({
  transport: 'loopback',
  peer: '127.0.0.1',
  uptime_seconds: 1,
  reconnects: 0,
  ...(root !== undefined ? { projects_root: root } : {}),
});

describe('useProjectsRoots', () => {
  it('reads each machine once, saves through the access, and reads back an empty save', async () => {
    const held: Record<string, string | undefined> = { a: '/home/a/projects', b: undefined };
    const log: string[] = [];
    let failing = false;
    const access = {
      machines: [],
      activeId: 'a',
      ask: async (id: string, type: string, params?: Record<string, unknown>) => {
        log.push(`${id} ${type}${params ? ` ${JSON.stringify(params)}` : ''}`);
        if (failing) throw new Error('gone');
        if (type === 'settings.update') {
          const root = params?.projects_root as string;
          held[id] = root === '' ? '/home/default' : root;
          return {};
        }
        return info(held[id]);
      },
      requestFor: () => {
        throw new Error('not held');
      },
    } as unknown as MachineAccess;
    const wrapper = ({ children }: { children: ReactNode }) => (
      <MachineAccessContext.Provider value={access}>{children}</MachineAccessContext.Provider>
    );
    const { result } = renderHook(() => useProjectsRoots(['a', 'b', 'a'], true), { wrapper });
    await act(async () => {});
    expect(result.current.roots).toEqual({ a: '/home/a/projects' });
    expect(log).toEqual(['a machine.info', 'b machine.info']);
    await act(() => result.current.save('b', '/srv/work'));
    expect(result.current.roots).toEqual({ a: '/home/a/projects', b: '/srv/work' });
    await act(() => result.current.save('a', ''));
    expect(result.current.roots.a).toBe('/home/default');
    failing = true;
    await expect(result.current.save('b', '/x')).rejects.toThrow('gone');
    expect(result.current.roots.b).toBe('/srv/work');
  });

  it('without access a save fails and nothing is shown', async () => {
    const { result } = renderHook(() => useProjectsRoots(['a'], true));
    expect(result.current.roots).toEqual({});
    await expect(result.current.save('a', '/x')).rejects.toThrow(NOT_REACHABLE_HERE);
  });
});
