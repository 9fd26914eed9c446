import { describe, expect, it } from 'vitest';
import {
  describeInstall,
  installBlockedReason,
  installDecision,
  nativeTargetName,
  orderedTargets,
} from './installDaemon';
import type { DaemonInstallProgress, LocalDaemonTarget, Machine } from './records';
import { installTarget as target } from './testTransport';
import { LOCAL_DAEMON_PRESENT_REASON } from './versionRows';

describe('describeInstall', () => {
  it.each<[DaemonInstallProgress, string]>([
    [{ phase: 'downloading' }, 'Downloading'],
    [
      { phase: 'downloading', downloaded: 12_345_678, total: 50_000_000 },
      'Downloading 12.3 of 50.0 MB',
    ],
    [{ phase: 'downloading', downloaded: 12_345_678 }, 'Downloading 12.3 MB'],
    [{ phase: 'downloading', downloaded: 12_345_678, total: 0 }, 'Downloading 12.3 MB'],
    [{ phase: 'verifying' }, 'Verifying signature'],
    [{ phase: 'placing' }, 'Placing the binary'],
    [{ phase: 'registering' }, 'Registering the service'],
    [{ phase: 'starting' }, 'Starting the daemon'],
    [{ phase: 'done' }, 'Installed'],
    [{ phase: 'failed', message: 'the signature does not match' }, 'the signature does not match'],
    [{ phase: 'failed' }, 'The install failed'],
  ])('%j reads %s', (progress, line) => {
    expect(describeInstall(progress)).toBe(line);
  });
});

describe('installDecision', () => {
  it.each<[string, LocalDaemonTarget[], string]>([
    ['a Linux host with only its native target', [target('native', 'native')], 'install-directly'],
    ['nothing listed', [], 'install-directly'],
    [
      'a native target beside an unusable distribution',
      [target('native', 'native'), target('Ubuntu', 'wsl', false, 'WSL 1 is not supported')],
      'choose',
    ],
    ['two distributions', [target('Ubuntu', 'wsl'), target('Debian', 'wsl')], 'choose'],
  ])('%s: %s', (_, targets, decision) => {
    expect(installDecision(targets)).toBe(decision);
  });
});

describe('nativeTargetName', () => {
  const wsl = [target('native', 'native'), target('Ubuntu', 'wsl')];
  const native = [target('native', 'native')];
  it.each<[string, LocalDaemonTarget[], string]>([
    ['Win32', native, 'Windows'],
    ['MacIntel', native, 'macOS'],
    ['iPad', native, 'macOS'],
    ['Linux x86_64', native, 'Linux'],
    ['X11', native, 'Linux'],
    ['', wsl, 'Windows'],
    ['', native, 'This computer'],
  ])('platform %j names it %s', (platform, targets, name) => {
    expect(nativeTargetName(targets, platform)).toBe(name);
  });

  it('orders native targets first and keeps the shell order of the rest', () => {
    const listed = [target('Ubuntu', 'wsl'), target('native', 'native'), target('Debian', 'wsl')];
    expect(orderedTargets(listed).map((t) => t.id)).toEqual(['native', 'Ubuntu', 'Debian']);
  });
});

describe('installBlockedReason', () => {
  const local: Machine = {
    id: 'local',
    name: 'Local daemon',
    host: '127.0.0.1',
    port: 9700,
    caFingerprint: '',
  };
  it.each<[string, Machine[], Machine[], Record<string, string>, string | null]>([
    ['no local machine listed (a phone)', [], [], {}, null],
    ['the local daemon answers', [local], [], { local: 'connected' }, LOCAL_DAEMON_PRESENT_REASON],
    ['the local daemon is gone', [local], [], { local: 'disconnected' }, null],
    ['the local daemon is hidden by the person', [], [local], {}, LOCAL_DAEMON_PRESENT_REASON],
  ])('%s', (_, machines, hidden, states, reason) => {
    expect(installBlockedReason(machines, hidden, states, false)).toBe(reason);
  });
});
