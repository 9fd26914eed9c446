import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MachineState, Pane } from '../core/types/machineState';
import { NO_CONNECTION, type MachineConnection } from '../machines/pool';
import type { Machine } from '../machines/records';
import {
  CLI_VERSIONS_KEY,
  readCliVersions,
  resetCliVersionsForTests,
} from '../settings/cliVersions';
import { useNoteCliVersions } from './providerWiring';

function tree(version: string, change = 0): MachineState {
  const pane = {
    id: `p${change}`,
    kind: 'agent',
    title: 'p',
    status: 'running',
    agent: { vendor: 'claude', cli_version: version },
  } as unknown as Pane;
  return {
    workspaces: [{ id: 'w', name: 'w', tabs: [{ id: 't', name: 't', panes: [pane] }] }],
  } as unknown as MachineState;
}

const machine = (id: string, name = id): Machine => ({
  id,
  name,
  host: '127.0.0.1',
  port: 1,
  caFingerprint: 'x',
});

function connected(state: MachineState): MachineConnection {
  return { ...NO_CONNECTION, conn: 'connected', state } as MachineConnection;
}

type Props = { connections: Record<string, MachineConnection>; machines: Machine[] };

describe('useNoteCliVersions', () => {
  let writes: string[] = [];
  beforeEach(() => {
    localStorage.clear();
    resetCliVersionsForTests();
    writes = [];
    const real = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (
      this: Storage,
      key: string,
      value: string,
    ) {
      if (key === CLI_VERSIONS_KEY) writes.push(value);
      real.call(this, key, value);
    });
  });
  afterEach(() => vi.restoreAllMocks());

  // Two machines running the same version; then each case is drawn ten times over.
  const a = machine('a');
  const b = machine('b');
  const start: Props = {
    connections: { a: connected(tree('2.0.1')), b: connected(tree('2.0.1')) },
    machines: [a, b],
  };
  it.each([
    {
      what: 'a frame of one machine that leaves its version',
      step: (p: Props, n: number) => ({
        ...p,
        connections: { ...p.connections, a: connected(tree('2.0.1', n)) },
      }),
      writes: 1,
      by: 'a',
    },
    {
      what: 'a drawing of the page with no tree changed',
      step: (p: Props) => ({ ...p }),
      writes: 0,
      by: 'b',
    },
    {
      what: 'a new version on one machine',
      step: (p: Props, n: number) => ({
        ...p,
        connections: { ...p.connections, b: connected(tree('2.0.2', n)) },
      }),
      writes: 1,
      by: 'b',
    },
    {
      what: 'a machine renamed',
      step: (p: Props) => ({ ...p, machines: [machine('a', 'desk'), b] }),
      writes: 1,
      by: 'desk',
    },
  ])(
    'writes the record as often as it changes over ten drawings of $what ($writes)',
    ({ step, writes: n, by }) => {
      const hook = renderHook(
        (props: Props) => useNoteCliVersions(props.connections, props.machines),
        {
          initialProps: start,
        },
      );
      expect(readCliVersions().claude?.version).toBe('2.0.1');
      writes = [];
      let props = start;
      for (let i = 1; i <= 10; i++) {
        props = step(props, i);
        hook.rerender(props);
      }
      expect(writes).toHaveLength(n);
      expect(readCliVersions().claude?.machineName).toBe(by);
    },
  );

  it('notes a machine again once it reconnects', () => {
    const hook = renderHook(
      (props: Props) => useNoteCliVersions(props.connections, props.machines),
      {
        initialProps: { connections: { a: connected(tree('2.0.1')) }, machines: [a] },
      },
    );
    const state = tree('2.0.3');
    hook.rerender({
      connections: { a: { ...connected(state), conn: 'disconnected' } },
      machines: [a],
    });
    expect(readCliVersions().claude?.version).toBe('2.0.1');
    hook.rerender({ connections: { a: connected(state) }, machines: [a] });
    expect(readCliVersions().claude?.version).toBe('2.0.3');
  });
});
