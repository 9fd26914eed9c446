import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MachineState, Pane } from '../core/types/machineState';
import {
  CLI_VERSIONS_KEY,
  noteCliVersions,
  readCliVersions,
  resetCliVersionsForTests,
  subscribeCliVersions,
  versionsInState,
} from './cliVersions';

function agentPane(id: string, vendor: string, version: string, observed = false): Pane {
  return {
    id,
    kind: 'agent',
    title: id,
    status: 'running',
    agent: { vendor, cli_version: version, ...(observed ? { observed: true } : {}) },
  } as unknown as Pane;
}

function tree(panes: Pane[], measured?: Record<string, string>): MachineState {
  return {
    workspaces: [{ id: 'w', name: 'w', tabs: [{ id: 't', name: 't', panes }] }],
    ...(measured !== undefined ? { cli_versions: measured } : {}),
  } as unknown as MachineState;
}

beforeEach(() => {
  localStorage.clear();
  resetCliVersionsForTests();
});

describe('versionsInState', () => {
  it('reads pane versions, then the measured versions over them, skipping observed panes', () => {
    const state = tree(
      [
        agentPane('a', 'claude', ' 2.0.1 '),
        agentPane('b', 'codex', '0.39.0'),
        agentPane('c', 'gemini', '1.0.0', true),
        agentPane('d', '../x', '1.0.0'),
      ],
      { claude: '2.1.0', 'bad key': '9' },
    );
    expect(versionsInState(state)).toEqual({ claude: '2.1.0', codex: '0.39.0' });
  });
});

describe('noteCliVersions', () => {
  it('keeps an entry with the same version and machine, time and all, writing nothing', () => {
    noteCliVersions(tree([], { claude: '2.1.0' }), 'home', 100);
    const heard = vi.fn();
    const stop = subscribeCliVersions(heard);
    noteCliVersions(tree([], { claude: '2.1.0' }), 'home', 200);
    expect(readCliVersions().claude).toEqual({
      version: '2.1.0',
      machineName: 'home',
      seenAt: 100,
    });
    expect(heard).not.toHaveBeenCalled();
    noteCliVersions(tree([], { claude: '2.1.0' }), 'office', 300);
    expect(readCliVersions().claude).toEqual({
      version: '2.1.0',
      machineName: 'office',
      seenAt: 300,
    });
    expect(heard).toHaveBeenCalledTimes(1);
    stop();
  });

  it('lets the last observation win over a higher version', () => {
    noteCliVersions(tree([], { claude: '2.2.0' }), 'home', 100);
    noteCliVersions(tree([], { claude: '2.1.0' }), 'home', 200);
    expect(readCliVersions().claude?.version).toBe('2.1.0');
    resetCliVersionsForTests();
    expect(JSON.parse(localStorage.getItem(CLI_VERSIONS_KEY)!).claude.version).toBe('2.1.0');
    expect(readCliVersions().claude?.seenAt).toBe(200);
  });

  it.each([
    ['not json', {}],
    [JSON.stringify({ claude: { machineName: 'home' } }), {}],
    [
      JSON.stringify({ claude: { version: '1.0', machineName: 'home', seenAt: 'soon' } }),
      { claude: { version: '1.0', machineName: 'home', seenAt: 0 } },
    ],
    [JSON.stringify({ '/etc': { version: '1.0' } }), {}],
  ])('normalises the stored %s', (stored, read) => {
    localStorage.setItem(CLI_VERSIONS_KEY, stored);
    expect(readCliVersions()).toEqual(read);
  });
});
