import { describe, expect, it } from 'vitest';
import { capabilities, clientPlatform, deviceFeatures, socketsGoStaleInBackground, usesSoftKeyboard } from './platform';

const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8)';

describe('platform', () => {
  it.each([
    [{ hasIpc: false, userAgent: ANDROID }, 'browser'],
    [{ hasIpc: true, userAgent: ANDROID }, 'android'],
    [{ hasIpc: true, userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' }, 'windows'],
    [{ hasIpc: true, userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' }, 'macos'],
    [{ hasIpc: true, userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit' }, 'linux'],
    [{ hasIpc: true, userAgent: 'something else' }, 'linux'],
  ])('%j is %s', (env, platform) => {
    expect(clientPlatform(env)).toBe(platform);
  });

  it('every desktop shares one frozen table; the browser and phone rows differ', () => {
    const linux = capabilities({ hasIpc: true, userAgent: 'X11; Linux' });
    expect(linux).toBe(capabilities({ hasIpc: true, userAgent: 'Windows NT' }));
    expect(linux).toBe(capabilities({ hasIpc: true, userAgent: 'X11; Linux' }));
    expect(Object.isFrozen(linux)).toBe(true);
    expect(linux).toMatchObject({ daemonInstall: true, localDaemon: true, inAppUpdate: 'shell' });
    expect(capabilities({ hasIpc: false, userAgent: '' })).toMatchObject({ localDaemon: true, daemonInstall: false, inAppUpdate: 'none' });
    expect(capabilities({ hasIpc: true, userAgent: ANDROID })).toMatchObject({ localDaemon: false, inAppUpdate: 'android-apk' });
    expect(deviceFeatures({ hasIpc: true, userAgent: 'Linux' }).tailnetDiscovery).toBe(true);
  });

  it.each([
    [{ hasIpc: false, userAgent: ANDROID }, false],
    [{ hasIpc: true, userAgent: 'Windows' }, false],
    [{ hasIpc: true, userAgent: ANDROID }, true],
  ])('%j: sockets go stale and a soft keyboard: %s', (env, phone) => {
    expect(socketsGoStaleInBackground(env)).toBe(phone);
    expect(usesSoftKeyboard(env)).toBe(phone);
  });
});
