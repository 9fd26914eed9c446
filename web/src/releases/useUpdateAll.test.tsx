import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { MachineState } from '../core/types/machineState';
import type { Installer } from './installer';
import { useUpdateAll, type UpdateAllInput } from './useUpdateAll';

const state = {
  workspaces: [],
  cli_versions: { claude: '1.0.0' },
  cli_latest: { claude: { version: '1.1.0', checked_at: 1 } },
} as unknown as MachineState;
const installer: Installer = {
  state: { kind: 'idle' },
  busy: false,
  canInstall: false,
  install: () => {},
};

function input(over: Partial<UpdateAllInput> = {}): UpdateAllInput {
  return {
    machine: { id: 'm1', name: 'box' },
    connected: true,
    daemonVersion: '0.9.0',
    daemonProgress: null,
    providerFrame: null,
    state,
    daemonLatest: '1.0.0',
    client: { installed: '0.8.0', latest: '0.8.0', installsInApp: false },
    installer,
    ...over,
  };
}

const statuses = (rows: { id: string; status: string; note?: string; to?: string }[]) =>
  rows.map((r) => [r.id, r.status, r.note ?? r.to]);

describe('useUpdateAll', () => {
  it('a CLI refused with invalid_state is blocked, the daemon still runs and is known by its new version', async () => {
    const updateProvider = vi.fn(() =>
      Promise.reject(new ControlError('invalid_state', 'close the running sessions first')),
    );
    const updateDaemon = vi.fn(() => Promise.resolve({}));
    const { result, rerender } = renderHook((props: UpdateAllInput) => useUpdateAll(props), {
      initialProps: input({ updateProvider, updateDaemon }),
    });
    act(() => result.current.start());
    await waitFor(() => expect(updateDaemon).toHaveBeenCalledTimes(1));
    const opId = (updateDaemon.mock.calls[0] as unknown as [{ opId: string }])[0].opId;
    expect(opId).toMatch(/^[0-9a-f-]{32,36}$/);
    expect(updateProvider).toHaveBeenCalledWith(
      'claude',
      expect.objectContaining({ restartSessions: false }),
    );
    // The restart closes the connection; the daemon answers again on its new version.
    rerender(input({ updateProvider, updateDaemon, connected: false, daemonVersion: null }));
    rerender(input({ updateProvider, updateDaemon, daemonVersion: '1.0.0' }));
    await waitFor(() => expect(result.current.run.phase).toBe('finished'));
    expect(statuses(result.current.run.rows)).toEqual([
      ['m1/provider/claude', 'blocked', 'close the running sessions first'],
      ['m1/daemon', 'updated', '1.0.0'],
    ]);
  });

  it('waits on a step the daemon still runs after a relaunch instead of sending it again', async () => {
    const updateDaemon = vi.fn(() => Promise.resolve({}));
    const running = {
      ...state,
      cli_latest: { claude: { version: '1.0.0', checked_at: 1 } },
      maintenance: { op_id: 'op-9', kind: 'daemon', phase: 'running', started_at: 1 },
    } as unknown as MachineState;
    const { result, rerender } = renderHook((props: UpdateAllInput) => useUpdateAll(props), {
      initialProps: input({ updateDaemon, state: running }),
    });
    expect(result.current.plan.find((r) => r.kind === 'daemon')).toMatchObject({
      stage: 'Already running',
      opId: 'op-9',
    });
    act(() => result.current.start());
    const done = {
      ...running,
      maintenance: { ...running.maintenance!, phase: 'done', finished_at: 2, version: '1.0.0' },
    };
    rerender(input({ updateDaemon, state: done as MachineState, daemonVersion: '1.0.0' }));
    await waitFor(() => expect(result.current.run.phase).toBe('finished'));
    expect(updateDaemon).not.toHaveBeenCalled();
    expect(result.current.run.rows.find((r) => r.kind === 'daemon')).toMatchObject({
      status: 'updated',
      to: '1.0.0',
    });
  });
});
