// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../../core/hello';
import type { PinnedRequester } from '../../core/types/connection';
import { MACHINE_CHANGED, type SessionStartApi } from './startRequest';
import { askSystemWorkspace, pinnedStartApi } from './useSessionCreation';

const daemon = (version: string | null) =>
  ({ build: version === null ? null : { version } }) as DaemonInfo;

function machine(answer: (type: string) => unknown) {
  const asked: string[] = [];
  const api: SessionStartApi = {
    request: async (type) => {
      asked.push(type);
      return answer(type);
    },
    fireQuiet: () => {},
    onSameMachine: () => true,
  };
  return { api, asked };
}

describe('asking for the system workspace', () => {
  it.each([
    ['0.542.9', 'Update far box to use this'],
    [null, 'Update far box to use this'],
  ])('refuses a daemon at %s before sending anything', async (version, line) => {
    const m = machine(() => ({}));
    await expect(askSystemWorkspace(m.api, 'far box', daemon(version))).rejects.toThrow(line);
    expect(m.asked).toEqual([]);
  });

  it('takes the answered system workspace', async () => {
    const m = machine(() => ({ workspace: { id: 'w_sys', system: true } }));
    expect(await askSystemWorkspace(m.api, null, daemon('0.543.0'))).toBe('w_sys');
    expect(m.asked).toEqual(['workspace.create']);
  });

  it.each<[string, (type: string) => unknown, string]>([
    [
      'ignored the flag',
      (t) => (t === 'workspace.create' ? { workspace: { id: 'w1' } } : {}),
      'Update this machine to use this',
    ],
    [
      'ignored the flag and kept what it made',
      (t) => {
        if (t === 'workspace.create') return { workspace: { id: 'w1' } };
        throw new Error('refused');
      },
      'Update this machine to use this; the workspace it made could not be removed',
    ],
  ])('deletes an ordinary workspace a daemon that %s made', async (_n, answer, line) => {
    const m = machine(answer);
    await expect(askSystemWorkspace(m.api, null, daemon('1.0.0'))).rejects.toThrow(line);
    expect(m.asked).toEqual(['workspace.create', 'workspace.delete']);
  });
});

describe('the start api on another machine', () => {
  it('refuses everything without a live connection', async () => {
    const api = pinnedStartApi(null, () => {});
    await expect(api.request('tab.create', {})).rejects.toThrow(MACHINE_CHANGED);
    expect(api.onSameMachine()).toBe(false);
  });

  it('sends nothing once the pinned connection is gone, and notes refusals on its line', async () => {
    let live = true;
    const sent: string[] = [];
    const noted: string[] = [];
    const pinned: PinnedRequester = {
      machineId: 'far',
      live: () => live,
      request: async (type) => {
        sent.push(type);
        if (type === 'pane.create') throw new Error('no such model');
        return {};
      },
    };
    const api = pinnedStartApi(pinned, (m) => noted.push(m));
    await api.request('tab.create', {});
    await expect(api.request('pane.create', {})).rejects.toThrow('no such model');
    live = false;
    await expect(api.request('pane.create', {})).rejects.toThrow(MACHINE_CHANGED);
    api.fireQuiet('tab.delete', {});
    expect(sent).toEqual(['tab.create', 'pane.create']);
    expect(noted).toEqual(['no such model']);
  });
});
