import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import {
  connectedLine,
  connectedShort,
  daemonLine,
  differingVersions,
  footerDaemons,
  machineChipText,
  machineErrorLine,
  offersUpdate,
  summaryTail,
} from './machineWords';
import { machineVersions } from './versionRows';

const hello = (version?: string, name = 'tarvod/x'): DaemonInfo => ({
  name,
  protocol: 2,
  build: version === undefined ? null : { version },
});

describe('machine words', () => {
  it('counts the connected machines', () => {
    const machines = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
    const states = { a: 'connected', b: 'connected', c: 'error' } as const;
    expect(connectedShort(machines, states)).toBe('2 of 3 connected');
    expect(connectedLine(machines, states)).toBe('2 of 3 machines connected');
  });

  it.each([
    ['2.2 s ahead', 2_200, '3s'],
    ['2,400 ms ahead', 2_400, '3s'],
    ['past its time', -500, '0s'],
  ])('counts a redial due %s down in whole seconds', (_, ahead, tail) => {
    const now = 1_000_000;
    const retry = { attempt: 1, delayMs: 2_000, at: now + ahead };
    expect(summaryTail({ state: 'connecting', latencyMs: null, retry, lastSeen: null, now })).toBe(
      tail,
    );
  });

  it('says nothing of a dial in flight and rounds the round trip', () => {
    const base = { latencyMs: 12.6, retry: null, lastSeen: null, now: 0 };
    expect(summaryTail({ ...base, state: 'connecting' })).toBeNull();
    expect(summaryTail({ ...base, state: 'connected' })).toBe('13 ms');
    expect(summaryTail({ ...base, state: 'disconnected', lastSeen: 0, now: 120_000 })).toBe(
      'last connected 2 minutes ago',
    );
  });

  it('names a too-old daemon on the error line, else a connection error', () => {
    expect(machineErrorLine('1.2.0', hello('1.0.0'))).toBe('Daemon 1.0.0 too old');
    expect(machineErrorLine('1.2.0', hello('1.2.0'))).toBe('Connection error');
    expect(machineErrorLine(null, hello('1.0.0'))).toBe('Connection error');
    expect(machineErrorLine('1.2.0', null)).toBe('Connection error');
  });

  it('reads the daemon line', () => {
    expect(daemonLine(hello('0.25.0', 'tarvod/0.25.0'))).toBe('tarvod 0.25.0 · protocol 2');
    expect(daemonLine(hello(undefined, 'tarvod'))).toBe('tarvod · protocol 2');
    expect(daemonLine(null)).toBe('Not connected');
  });

  it('offers an update only in "error" with an updater that can', () => {
    const yes = { canUpdate: () => true };
    expect(offersUpdate('m', 'error', yes)).toBe(true);
    expect(offersUpdate('m', 'error', null)).toBe(false);
    expect(offersUpdate('m', 'connected', yes)).toBe(false);
    expect(offersUpdate('m', 'error', { canUpdate: () => false })).toBe(false);
  });

  it('tells the foot which versions differ', () => {
    const machines = ['a', 'b'].map((id) => ({
      id,
      name: id,
      host: 'h',
      port: 1,
      caFingerprint: '',
    }));
    const seen = {
      a: { version: '1.2.0', observedAt: 1 },
      b: { version: '1.3.0', observedAt: 1 },
    };
    const rows = machineVersions(machines, {}, 'a', null, seen, null);
    const differ = footerDaemons(rows, 'a', () => null);
    expect(differ.attached).toBe('1.2.0');
    expect(differingVersions(differ)).toBe('a 1.2.0 · b 1.3.0');
    const live = footerDaemons(rows, 'b', (id) => (id === 'b' ? hello('1.2.0') : null));
    expect(live.attached).toBe('1.2.0');
    const same = machineVersions(machines, {}, 'a', null, { ...seen, b: seen.a }, null);
    expect(differingVersions(footerDaemons(same, 'a', () => null))).toBeNull();
  });

  it('names the chip from a name, a since text or both', () => {
    expect(machineChipText('box', '2h')).toBe('box · 2h');
    expect(machineChipText(undefined, '2h')).toBe('2h');
    expect(machineChipText('', undefined)).toBeNull();
  });
});
