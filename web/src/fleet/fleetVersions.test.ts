import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import * as v from './fleetVersions';

const MACHINE = `m_${'a'.repeat(32)}`;
const hello = (version: string | null, extra: Partial<DaemonInfo> = {}): DaemonInfo => ({
  name: 'tarvod',
  protocol: 1,
  build: version === null ? null : { version },
  fleet: null,
  machineId: MACHINE,
  ...extra,
});

const GATES: [(h: DaemonInfo | null) => boolean, string][] = [
  [v.supportsFleetJoin, v.FLEET_JOIN_MIN_VERSION],
  [v.supportsFleetName, v.FLEET_NAME_MIN_VERSION],
  [v.supportsFleetExtra, v.FLEET_EXTRA_MIN_VERSION],
  [v.supportsFleetKeep, v.FLEET_KEEP_MIN_VERSION],
  [v.supportsFleetAsk, v.FLEET_ASK_MIN_VERSION],
  [v.supportsFleetCaps, v.FLEET_CAPS_MIN_VERSION],
  [v.supportsFleetCapsContent, v.FLEET_CAPS_CONTENT_MIN_VERSION],
  [v.supportsFleetCapsBulk, v.FLEET_CAPS_BULK_MIN_VERSION],
  [v.supportsFleetHooks, v.FLEET_HOOKS_MIN_VERSION],
  [v.supportsFleetSettings, v.FLEET_SETTINGS_MIN_VERSION],
  [v.supportsFleetAdapt, v.FLEET_ADAPT_MIN_VERSION],
  [v.supportsFleetOutside, v.FLEET_OUTSIDE_MIN_VERSION],
  [v.supportsCodexFleet, v.FLEET_CODEX_MIN_VERSION],
];

describe('fleet version gates', () => {
  it('holds the thirteen versions of the table', () => {
    expect(GATES.map(([, min]) => min)).toEqual([
      '0.534.0',
      '0.550.0',
      '0.583.0',
      '0.667.0',
      '0.668.0',
      '0.669.0',
      '0.670.0',
      '0.671.0',
      '0.698.0',
      '0.700.0',
      '0.703.0',
      '0.705.0',
      '0.729.0',
    ]);
  });

  it.each(GATES.map(([fn, min], i) => [i, fn, min] as const))(
    'gate %i: its version and newer pass, one patch older does not, no hello or version fails',
    (_i, fn, min) => {
      const [major, minor] = min.split('.');
      const older = `${major}.${Number(minor) - 1}.99`;
      expect(fn(hello(min))).toBe(true);
      expect(fn(hello(`${major}.${minor}.1`))).toBe(true);
      expect(fn(hello('1.0.0'))).toBe(true);
      expect(fn(hello(older))).toBe(false);
      expect(fn(null)).toBe(false);
      expect(fn(hello(null))).toBe(false);
    },
  );

  it.each(['dev', '0.1.0-dev', 'v0.1.0', '0.1', 'abc1234'])(
    'a build that is not x.y.z (%s) counts as current',
    (version) => {
      for (const [fn] of GATES) expect(fn(hello(version))).toBe(true);
    },
  );

  it('joining also needs the fleet mark and a machine id; naming needs the mark', () => {
    const noFleet = hello('0.800.0');
    delete noFleet.fleet;
    expect(v.supportsFleetJoin(noFleet)).toBe(false);
    expect(v.supportsFleetName(noFleet)).toBe(false);
    expect(v.supportsFleetExtra(noFleet)).toBe(true);
    expect(v.supportsFleetJoin(hello('0.800.0', { machineId: 'nope' }))).toBe(false);
    expect(v.supportsFleetName(hello('0.800.0', { machineId: 'nope' }))).toBe(true);
  });
});
