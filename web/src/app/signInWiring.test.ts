import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ControlRequester } from '../core/types/connection';
import { EMPTY_STATE, type MachineState } from '../core/types/machineState';
import { useSignIn, type SignInInputs } from './signInWiring';

const catalog = { claude: { command: { missing: false, resolved: '/bin/claude' } } };

function inputs(runInTerminal: SignInInputs['runInTerminal'], request: ControlRequester) {
  const state: MachineState = { ...EMPTY_STATE, catalog, workspaces: [] };
  return {
    machines: { m1: { state, connected: true } },
    runInTerminal,
    requestFor: () => request,
    resolveProvider: vi.fn(async () => ({})),
    selectSessionOn: vi.fn(),
    selectedTab: null,
  } satisfies SignInInputs;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('useSignIn', () => {
  it('opens one terminal for two quick presses, in the background of the machine tasks', async () => {
    const pane = deferred<string>();
    const run = vi.fn<SignInInputs['runInTerminal']>(() => pane.promise);
    const request = vi.fn<ControlRequester>(async () => ({}));
    const { result } = renderHook(() => useSignIn(inputs(run, request)));
    let first!: Promise<void>;
    let second!: Promise<void>;
    act(() => {
      first = result.current.signIn({ machineId: 'm1' });
      second = result.current.signIn({ machineId: 'm1' });
    });
    expect(result.current.shown).toMatchObject({ machineId: 'm1', vendor: 'claude', paneId: null });
    await act(async () => {
      pane.resolve('p_sign');
      await Promise.all([first, second]);
    });
    expect(run).toHaveBeenCalledTimes(1);
    expect(run).toHaveBeenCalledWith('m1', ['/bin/claude', 'auth', 'login'], {
      name: 'claude sign in',
      background: true,
    });
    expect(result.current.shown?.paneId).toBe('p_sign');
  });

  it('closes the pane that arrives after the person cancelled, and refuses an unknown command', async () => {
    const pane = deferred<string>();
    const request = vi.fn<ControlRequester>(async () => ({}));
    const { result } = renderHook(() => useSignIn(inputs(() => pane.promise, request)));
    let started!: Promise<void>;
    act(() => {
      started = result.current.signIn({ machineId: 'm1' });
    });
    await act(async () => {
      await result.current.cancel();
    });
    expect(result.current.shown).toBeNull();
    await act(async () => {
      pane.resolve('p_late');
      await started;
    });
    expect(request).toHaveBeenCalledWith('pane.close', { pane_id: 'p_late' });
    await expect(result.current.signIn({ machineId: 'm1', vendor: 'gemini' })).rejects.toThrow(
      'the gemini command is not known on this machine',
    );
  });

  it.each<[string, SignInInputs['runInTerminal']]>([
    [
      'throws at once',
      () => {
        throw new Error('no terminal here');
      },
    ],
    ['rejects', async () => Promise.reject(new Error('no terminal here'))],
  ])('starts afresh on the next Sign in when opening the terminal %s', async (_name, refuse) => {
    let fail = true;
    const run = vi.fn<SignInInputs['runInTerminal']>((...args) =>
      fail ? refuse(...args) : Promise.resolve('p_again'),
    );
    const request = vi.fn<ControlRequester>(async () => ({}));
    const { result } = renderHook(() => useSignIn(inputs(run, request)));
    await act(async () => {
      await expect(result.current.signIn({ machineId: 'm1' })).rejects.toThrow('no terminal here');
    });
    expect(result.current.shown).toBeNull();
    fail = false;
    await act(async () => {
      await result.current.signIn({ machineId: 'm1' });
    });
    expect(run).toHaveBeenCalledTimes(2);
    expect(result.current.shown?.paneId).toBe('p_again');
  });
});
