import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { EventFrame } from '../core/controlEvents';
import prefKeyTable from './prefKeys.json';
import { resetPreferencesForTests } from './preferences';
import {
  mergePrefs,
  readSyncStamp,
  resetSettingsSyncStatus,
  settingsSyncStatus,
  SYNCED_KEYS,
  SyncHub,
  writeSyncStamp,
  type PrefsDocument,
  type SyncDeps,
  type SyncTarget,
} from './settingsSync';
import { readStored, writeStored } from './storage';

const NOW = 1_800_000_000_000;

/** A daemon's preferences document: newer wins, the answer is what is stored. */
class PrefsDaemon {
  doc: PrefsDocument;
  readonly sets: { prefs: Record<string, unknown>; updated_at: number }[] = [];
  refuse: Error | null = null;

  constructor(
    readonly device = 'laptop',
    doc: Partial<PrefsDocument> = {},
  ) {
    this.doc = { prefs: {}, updated_at: 0, device: '', ...doc };
  }

  request = (type: string, params: Record<string, unknown> = {}): Promise<unknown> => {
    if (this.refuse !== null) return Promise.reject(this.refuse);
    if (type === 'prefs.get') return Promise.resolve(structuredClone(this.doc));
    const sent = params as { prefs: Record<string, unknown>; updated_at: number };
    this.sets.push(structuredClone(sent));
    if (sent.updated_at > this.doc.updated_at)
      this.doc = { prefs: { ...sent.prefs }, updated_at: sent.updated_at, device: this.device };
    return Promise.resolve(structuredClone(this.doc));
  };
}

let revision = 0;
function target(id: string, daemon: PrefsDaemon, canPush = true): SyncTarget {
  revision += 1;
  return {
    id,
    machineKey: `m:${id}`,
    revision,
    changed: null,
    canPush,
    request: daemon.request as SyncTarget['request'],
  };
}

let gate = true;
const deps: SyncDeps = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  viewerMayAdopt: () => gate,
};

async function flush(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

let hub: SyncHub;
beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  localStorage.clear();
  resetPreferencesForTests();
  resetSettingsSyncStatus();
  gate = true;
  hub = new SyncHub(deps);
});
afterEach(() => {
  hub.dispose();
  vi.useRealTimers();
});

describe('the synced keys', () => {
  it('are the rows the scope table marks synced, 41 of them', () => {
    const synced = prefKeyTable.filter((r) => r.synced).map((r) => r.key);
    expect([...SYNCED_KEYS]).toEqual([...synced].sort());
    expect(SYNCED_KEYS).toHaveLength(41);
  });
});

describe('mergePrefs', () => {
  const remote = (prefs: Record<string, unknown>, updated_at: number): PrefsDocument => ({
    prefs,
    updated_at,
    device: 'desk',
  });
  it.each([
    [
      'an equal stamp loses to the local copy',
      { 'tarvo.glass': 'off' },
      100,
      remote({ 'tarvo.glass': 'on' }, 100),
      { document: { 'tarvo.glass': 'off' }, adopt: {}, push: true },
    ],
    [
      'a newer remote lends its differing strings',
      { 'tarvo.glass': 'off', 'tarvo.density': 'airy' },
      100,
      remote({ 'tarvo.glass': 'on', 'tarvo.density': 'airy' }, 101),
      {
        document: { 'tarvo.glass': 'on', 'tarvo.density': 'airy' },
        adopt: { 'tarvo.glass': 'on' },
        push: false,
      },
    ],
    [
      'a number under a synced key is never adopted',
      { 'tarvo.glass': 'off' },
      100,
      remote({ 'tarvo.glass': 5 }, 200),
      { document: { 'tarvo.glass': 'off' }, adopt: {}, push: true },
    ],
    [
      'an unknown key, the theme and a notification key stay in an older document',
      { 'tarvo.glass': 'off' },
      100,
      remote({ 'tarvo.later': 'x', 'tarvo.theme': 'light', 'tarvo.notify.sound': 'pop' }, 50),
      {
        document: {
          'tarvo.later': 'x',
          'tarvo.theme': 'light',
          'tarvo.notify.sound': 'pop',
          'tarvo.glass': 'off',
        },
        adopt: {},
        push: true,
      },
    ],
  ])('%s', (_case, local, stamp, doc, want) => {
    expect(mergePrefs(local, stamp, doc)).toEqual(want);
  });
});

describe('the hub', () => {
  it('pushes the merged copy back over an equal stamp with a stamp of its own', async () => {
    writeStored('tarvo.glass', 'off');
    writeSyncStamp(100);
    const d = new PrefsDaemon('laptop', {
      prefs: { 'tarvo.glass': 'on', 'tarvo.later': 'x' },
      updated_at: 100,
      device: 'desk',
    });
    hub.update([target('a', d)]);
    await flush();
    expect(readStored('tarvo.glass')).toBe('off');
    expect(d.sets).toEqual([
      { prefs: { 'tarvo.glass': 'off', 'tarvo.later': 'x' }, updated_at: NOW },
    ]);
    expect(settingsSyncStatus()).toEqual({ state: 'synced', device: 'laptop', at: NOW, own: true });
  });

  it('brings an older machine up to this copy at the copy own stamp', async () => {
    writeStored('tarvo.glass', 'off');
    writeSyncStamp(500);
    const d = new PrefsDaemon('laptop', { prefs: { 'tarvo.later': 'x' }, updated_at: 50 });
    hub.update([target('a', d)]);
    await flush();
    expect(d.sets).toEqual([
      { prefs: { 'tarvo.later': 'x', 'tarvo.glass': 'off' }, updated_at: 500 },
    ]);
  });

  it('adopts a newer document into storage and carries it to the other machine', async () => {
    const newer = new PrefsDaemon('laptop', {
      prefs: { 'tarvo.glass': 'off', 'tarvo.density': 7 },
      updated_at: NOW - 10,
      device: 'desk',
    });
    const empty = new PrefsDaemon('laptop');
    hub.update([target('a', newer), target('b', empty)]);
    await flush();
    expect(readStored('tarvo.glass')).toBe('off');
    expect(readStored('tarvo.density')).toBeNull();
    expect(readSyncStamp()).toBe(NOW - 10);
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    expect(empty.doc.prefs).toEqual({ 'tarvo.glass': 'off' });
    expect(empty.doc.updated_at).toBe(NOW - 10);
  });

  it('brings a machine left behind up to a newer copy whose values were here already', async () => {
    writeStored('tarvo.glass', 'off');
    const newer = new PrefsDaemon('laptop', {
      prefs: { 'tarvo.glass': 'off' },
      updated_at: NOW - 10,
      device: 'desk',
    });
    const behind = new PrefsDaemon('laptop', { prefs: { 'tarvo.glass': 'on' }, updated_at: 5 });
    hub.update([target('a', newer), target('b', behind)]);
    await flush();
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    expect(behind.doc).toEqual({
      prefs: { 'tarvo.glass': 'off' },
      updated_at: NOW - 10,
      device: 'laptop',
    });
  });

  it('never adopts a document stamped more than a day ahead, nor takes its stamp', async () => {
    const ahead = new PrefsDaemon('laptop', {
      prefs: { 'tarvo.glass': 'off' },
      updated_at: NOW + 86_400_001,
      device: 'desk',
    });
    hub.update([target('a', ahead)]);
    await flush();
    expect(readStored('tarvo.glass')).toBeNull();
    expect(readSyncStamp()).toBe(0);
  });

  it('sends three changes within a second as one push per machine under one stamp', async () => {
    const a = new PrefsDaemon('laptop');
    const b = new PrefsDaemon('laptop');
    hub.update([target('a', a), target('b', b)]);
    await flush();
    writeStored('tarvo.glass', 'off');
    await vi.advanceTimersByTimeAsync(400);
    writeStored('tarvo.density', 'compact');
    await vi.advanceTimersByTimeAsync(400);
    writeStored('tarvo.spellCheck', 'on');
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    for (const d of [a, b]) {
      expect(d.sets).toHaveLength(1);
      expect(d.sets[0]?.prefs).toEqual({
        'tarvo.glass': 'off',
        'tarvo.density': 'compact',
        'tarvo.spellCheck': 'on',
      });
    }
    expect(a.sets[0]?.updated_at).toBe(NOW + 1800);
    expect(b.sets[0]?.updated_at).toBe(NOW + 1800);
  });

  it('takes a view-only machine document only once the gate opens, and reads it again then', async () => {
    gate = true;
    const d = new PrefsDaemon('laptop', {
      prefs: { 'tarvo.glass': 'off' },
      updated_at: NOW - 5,
      device: 'desk',
    });
    const t = target('a', d, false);
    hub.update([t], false);
    await flush();
    expect(readStored('tarvo.glass')).toBeNull();
    expect(d.sets).toEqual([]);
    hub.update([t], true);
    await flush();
    expect(readStored('tarvo.glass')).toBe('off');
  });

  it('reads again after another device moved the document', async () => {
    const d = new PrefsDaemon('laptop');
    const t = target('a', d);
    hub.update([t]);
    await flush();
    d.doc = { prefs: { 'tarvo.glass': 'off' }, updated_at: NOW - 1, device: 'desk' };
    const changed: EventFrame = { type: 'event', event: 'prefs.changed', updated_at: NOW - 1 };
    hub.update([{ ...t, changed }]);
    await flush();
    expect(readStored('tarvo.glass')).toBe('off');
    expect(settingsSyncStatus()).toEqual({
      state: 'synced',
      device: 'desk',
      at: NOW - 1,
      own: false,
    });
  });

  it('says off while nothing is connected and unsupported when every daemon is too old', async () => {
    expect(settingsSyncStatus()).toEqual({ state: 'off', reason: 'disconnected' });
    const old = new PrefsDaemon();
    old.refuse = new ControlError('bad_request', 'unknown request type "prefs.get"');
    hub.update([target('a', old)]);
    await flush();
    expect(settingsSyncStatus()).toEqual({ state: 'off', reason: 'unsupported' });
    hub.update([]);
    expect(settingsSyncStatus()).toEqual({ state: 'off', reason: 'disconnected' });
  });
});
