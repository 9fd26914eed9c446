// Stand-ins for About's inputs in view tests: an update record and an installer that record
// what was pressed.

import { vi } from 'vitest';
import type { Installer } from '../../releases/installer';
import type { TarvoUpdate } from '../../releases/tarvoUpdate';
import type { AboutRowsProps } from './AboutRows';

export function testUpdate(over: Partial<TarvoUpdate> = {}): TarvoUpdate {
  return {
    installed: '1.4.0',
    latest: '1.4.0',
    sections: [],
    daemonLatest: null,
    check: vi.fn(),
    checking: false,
    checkedAt: 1,
    feedReachable: true,
    ...over,
  };
}

export function testInstaller(over: Partial<Installer> = {}): Installer {
  return { state: { kind: 'idle' }, busy: false, canInstall: true, install: vi.fn(), ...over };
}

export function testAboutProps(over: Partial<AboutRowsProps> = {}): AboutRowsProps {
  return {
    daemon: null,
    machine: null,
    update: testUpdate(),
    installer: testInstaller(),
    ...over,
  };
}
