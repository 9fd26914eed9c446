import { describe, expect, it } from 'vitest';
import { createDriveMounter, mountButtonPoint } from './driveMount';
import { fakeTransport } from './testTransport';

const wsl = (id: string, available = true) => ({
  id,
  label: id,
  kind: 'wsl',
  available,
  reason: '',
});

describe('mountButtonPoint', () => {
  it.each([
    ['/mnt/g', 'G', true],
    ['/mnt/G', 'G', false],
    ['/media/g', 'G', false],
    ['/mnt/g', 'g', false],
    ['/mnt/g/', 'G', false],
    ['/mnt/gg', 'GG', false],
  ])('%s with %s: %s', (point, letter, offered) => {
    expect(mountButtonPoint(point, letter)).toBe(offered);
  });
});

describe('the drive mounter', () => {
  it('is null without a bridge or off the Windows desktop application', () => {
    expect(createDriveMounter(null, true)).toBeNull();
    expect(createDriveMounter(fakeTransport(), false)).toBeNull();
  });

  it.each([
    [
      'one ordinary distribution beside Docker Desktop\u2019s',
      [wsl('Ubuntu'), wsl('Docker-Desktop-Data')],
      'local',
      'Ubuntu',
    ],
    ['two ordinary distributions', [wsl('Ubuntu'), wsl('Debian')], 'local', null],
    [
      'an unavailable one and a usable one',
      [wsl('Ubuntu', false), wsl('Debian')],
      'local',
      'Debian',
    ],
    ['the native Windows machine', [wsl('Ubuntu')], 'local-windows', null],
  ])('distroFor with %s', async (_, targets, machineId, distro) => {
    const transport = fakeTransport({ local_daemon_targets: () => targets });
    const mounter = createDriveMounter(transport, true);
    expect(await mounter?.distroFor(machineId)).toBe(distro);
  });

  it('mounts through the native command and passes its refusal on', async () => {
    const transport = fakeTransport({
      wsl_mount_drive: (args) => {
        if (args.letter === 'H') throw new Error('mount: /mnt/h: special device H: does not exist');
        return null;
      },
    });
    const mounter = createDriveMounter(transport, true)!;
    await mounter.mount({
      distro: 'Ubuntu',
      letter: 'G',
      mountPoint: '/mnt/g',
      uid: 1000,
      gid: 1000,
    });
    expect(transport.calls).toEqual([
      {
        command: 'wsl_mount_drive',
        args: { distro: 'Ubuntu', letter: 'G', mountPoint: '/mnt/g', uid: 1000, gid: 1000 },
      },
    ]);
    await expect(
      mounter.mount({ distro: 'Ubuntu', letter: 'H', mountPoint: '/mnt/h', uid: 1000, gid: 1000 }),
    ).rejects.toThrow('special device H: does not exist');
  });
});
