import { describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { MachineState } from '../core/types/machineState';
import { fleetMemberSettings, fleetSourceBinding, settingSources } from './machineFleetSource';
import type { MachinePageSource } from './machinePages';

const FLEET = `f_${'a'.repeat(32)}`;

function source(state: Partial<MachineState>, scopes = ['view', 'machine'], version = '0.729.0') {
  const probe = vi.fn<(type: string, params?: unknown) => Promise<unknown>>(() =>
    Promise.resolve({}),
  );
  const request = vi.fn<(type: string, params?: unknown) => Promise<unknown>>(() =>
    Promise.resolve({}),
  );
  const page = {
    id: 'b',
    name: 'B',
    hello: { scopes, build: { version } } as unknown as DaemonInfo,
    state: { workspaces: [], ...state } as unknown as MachineState,
    requests: { machineId: 'b', probe, request, fire: vi.fn() },
  } as unknown as MachinePageSource;
  return { page, probe, request };
}

describe('the fleet source binding', () => {
  const cases: [string, Partial<MachineState>, boolean][] = [
    ['a settings_source map', { settings_source: { max_panes: 'machine' } }, true],
    [
      'a tree naming a fleet',
      { machine: { fleet: { id: FLEET, rev: 1, digest: 'x' } } } as never,
      true,
    ],
    ['neither', {}, false],
  ];
  it.each(cases)('in a fleet with %s: %s', (_name, state, inFleet) => {
    expect(fleetSourceBinding(source(state).page).inFleet).toBe(inFleet);
  });

  it('keeps only fleet and machine sources and sends one key quietly', async () => {
    expect(
      settingSources({ settings_source: { a: 'fleet', b: 'machine', c: 'other', d: 1 } }),
    ).toEqual({
      a: 'fleet',
      b: 'machine',
    });
    const { page, probe, request } = source({ settings_source: {} });
    await fleetSourceBinding(page).useFleetDefault?.('max_panes');
    expect(probe).toHaveBeenCalledWith('settings.use_fleet_default', { keys: ['max_panes'] });
    expect(request).not.toHaveBeenCalled();
  });

  const blocked: [string, string[], string, boolean, string | null][] = [
    ['offered', ['machine'], '0.729.0', true, null],
    ['no scope', ['view'], '0.729.0', true, 'Needs the machine scope on this machine.'],
    [
      'too old',
      ['machine'],
      '0.533.0',
      true,
      "Update this machine's Tarvo to 0.534.0 or later to use the fleet default.",
    ],
    [
      'not connected',
      ['machine'],
      '0.729.0',
      false,
      'Connect to this machine to use the fleet default.',
    ],
  ];
  it.each(blocked)('%s', (_name, scopes, version, connected, reason) => {
    const binding = fleetSourceBinding(source({}, scopes, version).page, connected);
    expect(binding.blockedReason).toBe(reason);
    expect(binding.useFleetDefault === undefined).toBe(reason !== null);
  });
});

describe('fleetMemberSettings', () => {
  it('reads the tree and offers its requests only while connected', async () => {
    const { page, probe, request } = source({
      settings: { max_panes: 128 },
      settings_source: { max_panes: 'machine' },
      fleet_capabilities: [{ key: 'cap.skill.review' }],
      fleet_capability_updates: { take: true },
    });
    const member = fleetMemberSettings(page);
    expect([member.settings, member.sources, member.capabilities, member.updates]).toEqual([
      { max_panes: 128 },
      { max_panes: 'machine' },
      [{ key: 'cap.skill.review' }],
      { take: true },
    ]);
    probe.mockResolvedValueOnce({ digest: 'd' });
    await expect(member.readManifest!('d')).rejects.toThrow('manifest reply has no files');
    probe.mockResolvedValueOnce({ files: [{ path: 'SKILL.md', size: 3 }] });
    await expect(member.readManifest!('d')).resolves.toEqual([{ path: 'SKILL.md', size: 3 }]);
    await member.readContent!('d', 'SKILL.md', 0);
    expect(probe).toHaveBeenLastCalledWith('fleet.content.read', {
      digest: 'd',
      path: 'SKILL.md',
      offset: 0,
    });
    await expect(member.capabilityRequest!('settings.update', {})).rejects.toThrow(
      'settings.update is not a capability request',
    );
    await member.capabilityRequest!('fleet.capability.recheck', { key: 'cap.skill.review' });
    expect(request).toHaveBeenCalledWith('fleet.capability.recheck', { key: 'cap.skill.review' });
    const offline = fleetMemberSettings(page, false);
    expect([offline.useFleetDefault, offline.readManifest, offline.capabilityRequest]).toEqual([
      undefined,
      undefined,
      undefined,
    ]);
  });
});
