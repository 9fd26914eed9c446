import { afterEach, describe, expect, it, vi } from 'vitest';
import { pngBlobOf, writeImage } from './imageClipboard';

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3];

describe('image for the clipboard', () => {
  afterEach(() => vi.restoreAllMocks());

  it('uses a real PNG data URL as it is', async () => {
    const blob = await pngBlobOf(`data:image/png;base64,${b64(PNG)}`, null);
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(new Uint8Array(PNG));
  });

  it.each<[string, string, Partial<HTMLImageElement> | null, string]>([
    ['a malformed data URL', 'data:image/png,abc', null, 'the image is not a readable data URL'],
    [
      'a PNG type whose bytes are not a PNG must be drawn, and no image is loaded',
      `data:image/png;base64,${b64([1, 2, 3])}`,
      null,
      'the image is not loaded',
    ],
    [
      'an image of width 0',
      'https://x/y.gif',
      { naturalWidth: 0, naturalHeight: 0 },
      'the image is not loaded',
    ],
    [
      'too many pixels',
      'https://x/y.gif',
      { naturalWidth: 10_000, naturalHeight: 6_401 },
      'the image is too large to copy',
    ],
  ])('refuses %s', async (_name, src, image, message) => {
    await expect(pngBlobOf(src, image as HTMLImageElement | null)).rejects.toThrow(message);
  });

  it('answers false where the page has no image clipboard', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await writeImage(new Blob())).toBe(false);
    expect(warn).toHaveBeenCalledWith('clipboard: this WebView has no image clipboard');
  });
});
