import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TarvoIpc } from '@appshell/index';
import { base64ByteLength, canSaveImage, decodeDataUrl, saveImage } from './saveImage';

afterEach(() => {
  delete window.__TARVO_IPC__;
  vi.restoreAllMocks();
});

function shellAnswering(answer: () => Promise<unknown>) {
  const invokeRaw = vi.fn<TarvoIpc['invokeRaw']>(() => answer());
  window.__TARVO_IPC__ = {
    invoke: vi.fn(async () => null),
    invokeRaw,
    listen: () => 1,
    unlisten: () => {},
  };
  return invokeRaw;
}

it.each<[string, boolean, string, boolean]>([
  ['the desktop shell', true, 'Mozilla/5.0 (X11; Linux x86_64)', true],
  ['the phone host', true, 'Mozilla/5.0 (Linux; Android 14)', false],
  ['a plain browser', false, 'Mozilla/5.0 (X11; Linux x86_64)', false],
])('a Save control in %s', (_name, shell, userAgent, offered) => {
  if (shell) shellAnswering(async () => null);
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
  expect(canSaveImage()).toBe(offered);
});

describe('decodeDataUrl', () => {
  it.each([
    ['data:image/png;base64,AAEC/w==', 'image/png', [0, 1, 2, 255]],
    ['data:image/gif;base64,AAEC\n/w==', 'image/gif', [0, 1, 2, 255]],
    ['data:image/jpeg;base64,', 'image/jpeg', []],
  ])('decodes %j', (src, type, bytes) => {
    const decoded = decodeDataUrl(src);
    expect(decoded?.type).toBe(type);
    expect(Array.from(decoded?.bytes ?? [])).toEqual(bytes);
  });

  it.each([
    'data:image/png,AAEC',
    'data:text/plain;charset=utf-8,hi',
    'https://example.com/a.png',
    'data:image/png;base64,***',
    '',
  ])('refuses %j', (src) => {
    expect(decodeDataUrl(src)).toBeNull();
  });
});

describe('base64ByteLength', () => {
  it.each([
    ['', 0],
    ['AAEC', 3],
    ['AAEC/w==', 4],
    ['AAECAw=', 4],
    ['==', 0],
    ['=', 0],
  ])('%j holds %i bytes', (text, n) => {
    expect(base64ByteLength(text)).toBe(n);
  });
});

describe('saveImage', () => {
  it('sends the bytes raw with the encoded name and the type, and answers saved', async () => {
    const invokeRaw = shellAnswering(async () => 'saved');
    await expect(
      saveImage({
        src: 'data:image/png;base64,AAEC/w==',
        name: 'a cat/猫.png',
        media_type: 'image/png',
      }),
    ).resolves.toBe('saved');
    expect(invokeRaw).toHaveBeenCalledTimes(1);
    const [command, body, headers] = invokeRaw.mock.calls[0]!;
    expect(command).toBe('save_image');
    expect(Array.from(body)).toEqual([0, 1, 2, 255]);
    expect(headers).toEqual({ name: 'a%20cat%2F%E7%8C%AB.png', mime: 'image/png' });
  });

  it.each([['cancelled'], [null], ['something else']])(
    'any answer but saved (%j) is cancelled',
    async (answer) => {
      shellAnswering(async () => answer);
      await expect(
        saveImage({ src: 'data:image/png;base64,AA==', name: 'x', media_type: 'image/png' }),
      ).resolves.toBe('cancelled');
    },
  );

  it('a rejection is failed, with a warning naming the image and the error', async () => {
    shellAnswering(async () => Promise.reject('the image is too large to save'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(
      saveImage({ src: 'data:image/png;base64,AA==', name: 'x.png', media_type: 'image/png' }),
    ).resolves.toBe('failed');
    expect(warn).toHaveBeenCalledWith(
      'image viewer: save failed',
      'x.png',
      'image/png',
      'the image is too large to save',
    );
  });

  it('a source that is no base64 data URL fails without calling the shell', async () => {
    const invokeRaw = shellAnswering(async () => 'saved');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(
      saveImage({ src: 'https://example.com/a.png', name: 'a', media_type: 'image/png' }),
    ).resolves.toBe('failed');
    expect(invokeRaw).not.toHaveBeenCalled();
  });

  it('outside the shell it fails quietly', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(
      saveImage({ src: 'data:image/png;base64,AA==', name: 'a', media_type: 'image/png' }),
    ).resolves.toBe('failed');
  });

  it('a name that cannot be encoded fails instead of throwing', async () => {
    const invokeRaw = shellAnswering(async () => 'saved');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(
      saveImage({ src: 'data:image/png;base64,AA==', name: '\ud800', media_type: 'image/png' }),
    ).resolves.toBe('failed');
    expect(invokeRaw).not.toHaveBeenCalled();
  });
});
