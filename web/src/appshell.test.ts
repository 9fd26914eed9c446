import { afterEach, describe, expect, it, vi } from 'vitest';
import { SHELL_UNAVAILABLE, hasShell, invoke, listen, pluginInvoke } from '@appshell/index';

afterEach(() => {
  delete window.__TARVO_IPC__;
});

describe('appshell bindings', () => {
  it('reject and stay silent without the shell', async () => {
    expect(hasShell()).toBe(false);
    await expect(invoke('list_machines')).rejects.toBe(SHELL_UNAVAILABLE);
    const off = listen('machine-state', () => {});
    expect(() => off()).not.toThrow();
  });

  it('route commands, plugin commands and subscriptions through the channel', async () => {
    const handlers = new Map<number, (p: unknown) => void>();
    const unlisten = vi.fn((id: number) => handlers.delete(id));
    window.__TARVO_IPC__ = {
      invoke: vi.fn(async (cmd: string, args?: unknown) => ({ cmd, args })),
      invokeRaw: vi.fn(async () => 'saved'),
      listen: (_e, h) => {
        handlers.set(7, h);
        return 7;
      },
      unlisten,
    };
    await expect(invoke('connect_machine', { id: 'x' })).resolves.toEqual({
      cmd: 'connect_machine',
      args: { id: 'x' },
    });
    await expect(pluginInvoke('clipboard-manager', 'read_text')).resolves.toEqual({
      cmd: 'plugin:clipboard-manager|read_text',
      args: {},
    });
    const seen: unknown[] = [];
    const off = listen('machine-state', (p) => seen.push(p));
    handlers.get(7)?.({ id: 'm', state: 'connected' });
    off();
    off();
    expect(seen).toEqual([{ id: 'm', state: 'connected' }]);
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
