import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeTransport } from '../machines/testTransport';
import {
  ANDROID_DEVICE_NAME,
  isPlaceholderDeviceName,
  localDeviceName,
  NO_HOST_DEVICE_NAME,
  UNNAMED_DEVICE_NAME,
} from './deviceName';

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__TARVO_IPC__;
});

describe('localDeviceName', () => {
  it('answers at once where there is no native shell to ask', () => {
    expect(localDeviceName(null)).toBe(NO_HOST_DEVICE_NAME);
  });

  it.each<[string, () => unknown, string]>([
    ['a name, trimmed', () => '  build-box \n', 'build-box'],
    ['an empty answer', () => '', UNNAMED_DEVICE_NAME],
    ['white space only', () => ' \t', UNNAMED_DEVICE_NAME],
    ['an answer that is not text', () => 42, UNNAMED_DEVICE_NAME],
    [
      'a failed call',
      () => {
        throw new Error('local_device_name is not available');
      },
      UNNAMED_DEVICE_NAME,
    ],
  ])('%s', async (_, answer, want) => {
    const transport = fakeTransport({ local_device_name: answer });
    await expect(localDeviceName(transport)).resolves.toBe(want);
    expect(transport.calls).toEqual([{ command: 'local_device_name', args: {} }]);
  });

  it('names a phone that knows no name as a phone', async () => {
    window.__TARVO_IPC__ = {
      invoke: async () => null,
      invokeRaw: async () => null,
      listen: () => 1,
      unlisten: () => {},
    };
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (Linux; Android 14) Tarvo' });
    await expect(localDeviceName(fakeTransport({ local_device_name: () => '' }))).resolves.toBe(
      ANDROID_DEVICE_NAME,
    );
  });

  it('tells the placeholders from real names', () => {
    for (const name of [NO_HOST_DEVICE_NAME, UNNAMED_DEVICE_NAME, ANDROID_DEVICE_NAME])
      expect(isPlaceholderDeviceName(name)).toBe(true);
    for (const name of ['build-box', 'tarvo client', ''])
      expect(isPlaceholderDeviceName(name)).toBe(false);
  });
});
