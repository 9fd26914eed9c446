// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  IMAGE_DATA_BUDGET,
  MAX_SEND_FRAME_BYTES,
  fitAttachment,
  imageDimensions,
  sendFrameBytes,
  sniffImageMediaType,
  splitImagesByMediaType,
  type DecodedPicture,
  type EncodedImage,
  type ImageDecoder,
} from './images';

const bytes = (...parts: (number[] | Uint8Array | string)[]) =>
  new Uint8Array(
    parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : [...p])),
  );
const b64 = (b: Uint8Array) => btoa(String.fromCharCode(...b));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le24 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255];
const zeros = (n: number) => new Array<number>(n).fill(0);

const PNG = bytes([0x89], 'PNG', [13, 10, 26, 10], be32(13), 'IHDR', be32(640), be32(480));
const GIF = bytes('GIF89a', le16(320), le16(200), [0, 0]);
const JPEG = bytes(
  [0xff, 0xd8],
  [0xff, 0xe0, 0x00, 0x10],
  zeros(14), // an APP0 segment of 16 bytes
  [0xff, 0xff], // a fill byte before the next marker
  [0xc0, 0x00, 0x11, 0x08],
  [0x02, 0x1c], // height 540
  [0x03, 0xc0], // width 960
  zeros(10),
);
const riff = (tag: string, body: number[]) => bytes('RIFF', zeros(4), 'WEBP', tag, body);
const VP8 = riff('VP8 ', [...zeros(10), ...le16(0xc000 | 800), ...le16(600)]);
// VP8L: width-1 in the low 14 bits of the 32-bit value at 21, height-1 in the next 14.
const vp8lBits = (w: number, h: number) => {
  const v = (w - 1) | ((h - 1) << 14);
  return [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];
};
const VP8L = riff('VP8L', [...zeros(5), ...vp8lBits(1024, 768)]);
const VP8X = riff('VP8X', [...zeros(8), ...le24(1919), ...le24(1079)]);

describe('reading an image from its bytes', () => {
  it.each([
    ['PNG', PNG, 'image/png', { width: 640, height: 480 }],
    ['GIF', GIF, 'image/gif', { width: 320, height: 200 }],
    ['JPEG past a segment and a fill byte', JPEG, 'image/jpeg', { width: 960, height: 540 }],
    ['WebP VP8 (14-bit sides)', VP8, 'image/webp', { width: 800, height: 600 }],
    ['WebP VP8L', VP8L, 'image/webp', { width: 1024, height: 768 }],
    ['WebP VP8X', VP8X, 'image/webp', { width: 1920, height: 1080 }],
  ])('%s', (_name, data, type, size) => {
    expect(sniffImageMediaType(b64(data))).toBe(type);
    expect(imageDimensions(data)).toEqual(size);
  });

  it.each([
    ['a PNG cut before its height', PNG.slice(0, 22)],
    ['a PNG with a zero side', bytes(PNG.slice(0, 20), be32(0))],
    ['a GIF cut short', GIF.slice(0, 8)],
    ['a JPEG without a frame marker', bytes([0xff, 0xd8], [0xff, 0xe0, 0, 4, 0, 0], zeros(8))],
    ['a JPEG whose marker does not start with 0xFF', bytes([0xff, 0xd8, 0x12], zeros(12))],
    ['a WebP chunk of another tag', riff('ALPH', zeros(20))],
    ['a BMP', bytes('BM', zeros(30))],
  ])('gives no size for %s', (_name, data) => {
    expect(imageDimensions(data)).toBeNull();
  });

  it.each([
    ['a BMP', b64(bytes('BM', zeros(22)))],
    ['text that is not base64', '***not base64***'],
    ['nothing', ''],
  ])('knows no format for %s', (_name, data) => {
    expect(sniffImageMediaType(data)).toBeNull();
  });
});

describe('the attachment allowlist', () => {
  it('normalises allowed types and names the refused ones', () => {
    const split = splitImagesByMediaType([
      { media_type: 'IMAGE/JPEG; charset=binary', data: 'a' },
      { media_type: 'image/bmp', data: 'b' },
      { media_type: 'image/bmp', data: 'c' },
      { media_type: 'image/png', data: 'd' },
    ]);
    expect(split.allowed.map((i) => i.media_type)).toEqual(['image/jpeg', 'image/png']);
    expect(split.rejected).toHaveLength(2);
    expect(split.message).toBe(
      'Not sent: image/bmp. Attachments must be image/png, image/jpeg, image/gif, image/webp.',
    );
    expect(splitImagesByMediaType([{ media_type: 'image/gif', data: 'x' }]).message).toBeNull();
  });

  it('measures the send frame with room for the longest reference', () => {
    const text = 'héllo';
    const small = sendFrameBytes(text, []);
    expect(small).toBe(
      new TextEncoder().encode(JSON.stringify({ type: 'send', text, ref: 'x'.repeat(64) }))
        .byteLength,
    );
    const big = 'A'.repeat(MAX_SEND_FRAME_BYTES);
    expect(sendFrameBytes('', [{ media_type: 'image/png', data: big }])).toBeGreaterThan(
      MAX_SEND_FRAME_BYTES,
    );
  });
});

/** A decoder whose tries answer the sizes in `answers`, keyed by type and edge. */
function fakeDecoder(answers: Record<string, number | null>, decodable = true) {
  const tried: string[] = [];
  let released = 0;
  const decoder: ImageDecoder = {
    async decode(): Promise<DecodedPicture | null> {
      if (!decodable) return null;
      return {
        async encode(type, quality, edge): Promise<EncodedImage | null> {
          const key = `${type}@${edge}`;
          tried.push(`${key}:${quality}`);
          const size = answers[key];
          if (size === undefined || size === null) return null;
          return { media_type: type, data: 'x'.repeat(size) };
        },
        release() {
          released += 1;
        },
      };
    },
  };
  return { decoder, tried, released: () => released };
}

/** A large image of a format: its header, then filler up to `chars` base64 characters. */
function large(header: Uint8Array, type: string, chars = IMAGE_DATA_BUDGET * 3) {
  const head = b64(bytes(header, zeros((3 - (header.length % 3)) % 3)));
  return { media_type: type, data: head + 'A'.repeat(chars - head.length), name: 'shot.png' };
}

describe('fitting an attachment into the budget', () => {
  it('keeps a small image and every GIF as they are, without decoding', async () => {
    const fake = fakeDecoder({});
    const small = { media_type: 'image/png', data: b64(PNG) };
    expect(await fitAttachment(small, null, fake.decoder)).toBe(small);
    const gif = large(GIF, 'image/gif');
    expect(await fitAttachment(gif, null, fake.decoder)).toBe(gif);
    expect(fake.tried).toEqual([]);
  });

  it('takes the first try within the budget, its own format first for a PNG', async () => {
    const fake = fakeDecoder({
      'image/png@1568': IMAGE_DATA_BUDGET + 10,
      'image/jpeg@1568': IMAGE_DATA_BUDGET + 5,
      'image/jpeg@1176': IMAGE_DATA_BUDGET,
      'image/jpeg@882': 1000,
    });
    const image = large(PNG, 'image/png');
    const fitted = await fitAttachment(image, null, fake.decoder);
    expect(fitted).toEqual({
      media_type: 'image/jpeg',
      data: 'x'.repeat(IMAGE_DATA_BUDGET),
      name: 'shot.png',
    });
    expect(fake.tried).toEqual([
      'image/png@1568:0.92',
      'image/jpeg@1568:0.85',
      'image/jpeg@1176:0.85',
    ]);
    expect(fake.released()).toBe(1);
  });

  it('falls back to the smallest result, skipping failed tries; a JPEG goes straight to JPEG', async () => {
    const fake = fakeDecoder({
      'image/jpeg@1568': null,
      'image/jpeg@1176': IMAGE_DATA_BUDGET + 300,
      'image/jpeg@882': IMAGE_DATA_BUDGET + 100,
      'image/jpeg@662': IMAGE_DATA_BUDGET + 200,
    });
    const fitted = await fitAttachment(large(JPEG, 'image/jpeg'), null, fake.decoder);
    expect(fitted.data.length).toBe(IMAGE_DATA_BUDGET + 100);
    expect(fake.tried.map((t) => t.split(':')[0])).toEqual([
      'image/jpeg@1568',
      'image/jpeg@1176',
      'image/jpeg@882',
      'image/jpeg@662',
    ]);
  });

  it.each([
    ['the engine cannot decode it', large(PNG, 'image/png'), false, {}],
    [
      'no try is smaller than the image',
      large(PNG, 'image/png'),
      true,
      { 'image/png@1568': IMAGE_DATA_BUDGET * 4 },
    ],
    [
      'its size cannot be read',
      large(bytes('BM', zeros(22)), 'image/png'),
      true,
      { 'image/png@1568': 10 },
    ],
    [
      'it is too many pixels to decode',
      large(
        bytes([0x89], 'PNG', [13, 10, 26, 10], be32(13), 'IHDR', be32(20000), be32(20000)),
        'image/png',
      ),
      true,
      { 'image/png@1568': 10 },
    ],
  ])('leaves the image unchanged when %s', async (_why, image, decodable, answers) => {
    const fake = fakeDecoder(answers, decodable);
    expect(await fitAttachment(image, null, fake.decoder)).toBe(image);
  });
});
