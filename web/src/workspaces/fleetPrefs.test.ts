import { beforeEach, describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { ControlRequester } from '../core/types/connection';
import type { FieldStamp } from '../records/stamps';
import { FakeRecordDaemon, machine } from './carrierTestkit';
import { FLEET_RANK } from './fleetRecord';
import {
  fleetPrefsRequester,
  fleetSyncTarget,
  MAX_READ_CACHE,
  mergeFleetPrefs,
  prefsFromRecord,
  readCacheSize,
  readFleetBase,
  writeFleetBase,
} from './fleetPrefs';

const F = `f_${'1'.repeat(32)}`;
const MA = machine('a');
const KIND = { get: 'fleet.get', set: 'fleet.set', key: 'fleet' } as const;
const hello = (scopes?: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  machineId: MA,
  fleet: null,
  ...(scopes === undefined ? {} : { scopes }),
});
const stamp = (value: unknown, updated_at: number): FieldStamp => ({
  value,
  updated_at,
  machine_id: MA,
});

function fleetDaemon(fields: Record<string, FieldStamp>) {
  const daemon = new FakeRecordDaemon(F, FLEET_RANK, KIND);
  daemon.machineId = MA;
  daemon.fields = {
    [`member.${MA}`]: stamp({ name: 'office box' }, 1),
    ...fields,
  };
  const documentPath: string[] = [];
  const request: ControlRequester = (type, params) => {
    if (type === 'prefs.get' || type === 'prefs.set') {
      documentPath.push(type);
      return Promise.resolve({ prefs: {}, updated_at: 0, device: '' });
    }
    return daemon.link().request(type, params);
  };
  return { daemon, request, documentPath };
}

type Doc = {
  prefs: Record<string, unknown>;
  updated_at: number;
  device: string;
  refused?: string[];
};

beforeEach(() => localStorage.clear());

describe('preferences on a fleet member', () => {
  it('assembles the document from the record, newest stamp and its member name', () => {
    expect(
      prefsFromRecord({
        [`member.${MA}`]: stamp({ name: 'office box' }, 1),
        'pref.tarvo.glass': stamp('off', 20),
        'pref.tarvo.density': stamp(null, 30),
      }),
    ).toEqual({ prefs: { 'tarvo.glass': 'off' }, updated_at: 30, device: 'office box' });
    expect(prefsFromRecord({ name: stamp('Home', 5) })).toBeNull();
  });

  it('keeps both changes when two devices change different keys', async () => {
    const { daemon, request } = fleetDaemon({
      'pref.tarvo.glass': stamp('on', 10),
      'pref.tarvo.density': stamp('airy', 10),
    });
    const one = fleetPrefsRequester(request, hello(['view']), F, undefined, 'one');
    const two = fleetPrefsRequester(request, hello(['view']), F, undefined, 'two');
    const seen = (await one('prefs.get')) as Doc;
    await two('prefs.get');
    await one('prefs.set', { prefs: { ...seen.prefs, 'tarvo.glass': 'off' }, updated_at: 20 });
    const answer = (await two('prefs.set', {
      prefs: { ...seen.prefs, 'tarvo.density': 'compact' },
      updated_at: 21,
    })) as Doc;
    expect(answer.prefs).toEqual({ 'tarvo.glass': 'off', 'tarvo.density': 'compact' });
    // The record held another device's newer field: the answer's stamp says to adopt it.
    expect(answer.updated_at).toBe(22);
    expect(daemon.fields['pref.tarvo.glass']?.value).toBe('off');
  });

  it('names an agent key this device may not write, answering the stored value', async () => {
    const { request } = fleetDaemon({ 'pref.tarvo.handoff.auto': stamp('off', 10) });
    const viewer = fleetPrefsRequester(request, hello(['view']), F, undefined, 'viewer');
    await viewer('prefs.get');
    const answer = (await viewer('prefs.set', {
      prefs: { 'tarvo.handoff.auto': 'on' },
      updated_at: 20,
    })) as Doc;
    expect(answer.refused).toEqual(['tarvo.handoff.auto']);
    expect(answer.prefs).toEqual({ 'tarvo.handoff.auto': 'off' });
  });

  it('goes through to the daemon while the record holds no preference', async () => {
    const { request, documentPath } = fleetDaemon({});
    const target = fleetSyncTarget(
      { id: 'a', revision: 3, machineKey: MA, request, fleetPush: false },
      hello(['view']),
      F,
    );
    expect([target.machineKey, target.fleetPush]).toEqual([`fleet:${F}`, true]);
    await target.request('prefs.get');
    await target.request('prefs.set', { prefs: {}, updated_at: 5 });
    expect(documentPath).toEqual(['prefs.get', 'prefs.set']);
  });

  it('keeps at most 64 connection reads', async () => {
    const { request } = fleetDaemon({ 'pref.tarvo.glass': stamp('on', 10) });
    for (let i = 0; i < MAX_READ_CACHE + 5; i++)
      await fleetPrefsRequester(request, hello(), F, undefined, `c${i}`)('prefs.get');
    expect(readCacheSize()).toBe(MAX_READ_CACHE);
  });

  it('merges per key against the base and keeps bases by machine key', () => {
    const merged = mergeFleetPrefs(
      { 'tarvo.glass': 'off', 'tarvo.density': 'airy' },
      { 'tarvo.glass': 'on', 'tarvo.density': 'airy' },
      { prefs: { 'tarvo.glass': 'on', 'tarvo.density': 'compact' } },
      ['tarvo.glass', 'tarvo.density'],
    );
    expect(merged).toEqual({
      document: { 'tarvo.glass': 'off', 'tarvo.density': 'compact' },
      adopt: { 'tarvo.density': 'compact' },
      push: true,
    });
    writeFleetBase(`fleet:${F}`, { 'tarvo.glass': 'on' });
    expect(readFleetBase(`fleet:${F}`)).toEqual({ 'tarvo.glass': 'on' });
    localStorage.setItem('tarvo.sync.fleetBase', '{not json');
    expect(readFleetBase(`fleet:${F}`)).toBeNull();
  });
});
