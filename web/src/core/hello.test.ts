// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { hasDaemonFeature, helloFrame, parseHello } from './hello';

describe('hello', () => {
  it('offers the protocols newest first with the client name and features', () => {
    expect(helloFrame(1)).toEqual({
      id: 1,
      type: 'hello',
      protocols: [2, 1],
      client: expect.stringMatching(/^tarvo-client\/\d+\.\d+\.\d+/),
      features: ['plugin_panes', 'artifacts'],
    });
  });

  it('reads every field by its rule and leaves off what fails', () => {
    expect(
      parseHello({
        daemon: 'tarvod',
        protocol: 2,
        build: { version: '1.0.0', revision: '', modified: 'yes' },
        name: '  box  ',
        name_is_default: 1,
        scopes: ['view', '', 3],
        features: [],
        cross_machine_agents: true,
        machine_id: `m_${'A'.repeat(32)}`,
        connection_id: '0123456789ab',
        fleet: {},
      }),
    ).toEqual({
      name: 'tarvod',
      protocol: 2,
      build: { version: '1.0.0' },
      machineName: 'box',
      scopes: ['view'],
      connectionId: '0123456789ab',
      fleet: null,
    });
  });

  it.each([
    [{ protocol: '2' }, null],
    [[], null],
    [
      { protocol: 1, daemon: 5, build: { revision: 'r' }, name: '   ' },
      { name: '', protocol: 1, build: null },
    ],
    [
      {
        protocol: 2,
        machine_id: `m_${'a'.repeat(32)}`,
        cross_machine_agents: false,
        fleet: { id: `f_${'b'.repeat(32)}`, rev: 3, digest: 'd' },
      },
      {
        name: '',
        protocol: 2,
        build: null,
        machineId: `m_${'a'.repeat(32)}`,
        crossMachineAgents: false,
        fleet: { id: `f_${'b'.repeat(32)}`, rev: 3, digest: 'd' },
      },
    ],
  ])('parseHello(%j) is %j', (result, expected) => {
    expect(parseHello(result)).toEqual(expected);
  });

  it('knows a feature only from a hello that named it', () => {
    const info = parseHello({ protocol: 2, features: ['schedule_ids'] });
    expect(hasDaemonFeature(info, 'schedule_ids')).toBe(true);
    expect(hasDaemonFeature(info, 'other')).toBe(false);
    expect(hasDaemonFeature(null, 'schedule_ids')).toBe(false);
  });
});
