// Pictures on their way out: the attachment allowlist, the real format read from the bytes, the
// size read from the header alone, and the re-encoding that makes a large screenshot fit one send
// frame (the daemon reads at most 1 MiB per message and closes the socket on a longer one).

import { sendFrame } from '../core/agentStream';
import type { ImagePayload, SkillRef } from '../core/events';

export const ALLOWED_IMAGE_MEDIA_TYPES = [
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
] as const;
export type AllowedImageType = (typeof ALLOWED_IMAGE_MEDIA_TYPES)[number];

/** The largest send frame, as the transport encodes it (UTF-8 bytes of the JSON). */
export const MAX_SEND_FRAME_BYTES = 1 << 20;
/** What one attachment may weigh as base64 before it is re-encoded smaller. */
export const IMAGE_DATA_BUDGET = 327_680;
/** A larger file is not read at all. */
export const MAX_ATTACHMENT_FILE_BYTES = 26_214_400;
/** Above this pixel count an image is not decoded for re-encoding. */
export const MAX_SHRINK_PIXELS = 50_000_000;
/** How much of the data the header reader decodes. */
export const HEADER_READ_BYTES = 262_144;
/** The longest correlation reference the contract allows, measured into every frame. */
const LONGEST_REF = 'x'.repeat(64);

/** The part before ";", trimmed, in lower case. */
export function normalizeMediaType(type: string): string {
  return (type.split(';')[0] ?? '').trim().toLowerCase();
}

export function isAllowedImage(type: string): type is AllowedImageType {
  return (ALLOWED_IMAGE_MEDIA_TYPES as readonly string[]).includes(normalizeMediaType(type));
}

export function imageDataUrl(image: { media_type: string; data: string }): string {
  return `data:${normalizeMediaType(image.media_type)};base64,${image.data}`;
}

export interface ImageSplit {
  allowed: ImagePayload[];
  rejected: ImagePayload[];
  /** Names the refused types; null when every image passed. */
  message: string | null;
}

/** Allowed images leave with their type normalised; any other is refused and named. */
export function splitImagesByMediaType(images: readonly ImagePayload[]): ImageSplit {
  const allowed: ImagePayload[] = [];
  const rejected: ImagePayload[] = [];
  for (const image of images) {
    if (isAllowedImage(image.media_type))
      allowed.push({ ...image, media_type: normalizeMediaType(image.media_type) });
    else rejected.push(image);
  }
  const refused = [...new Set(rejected.map((image) => image.media_type))];
  const message =
    refused.length === 0
      ? null
      : `Not sent: ${refused.join(', ')}. Attachments must be ${ALLOWED_IMAGE_MEDIA_TYPES.join(', ')}.`;
  return { allowed, rejected, message };
}

/** Decodes base64 without throwing; null when it is not base64. */
export function decodeBase64(data: string): Uint8Array | null {
  let binary: string;
  try {
    binary = atob(data.replace(/\s+/g, ''));
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The first bytes of base64 data: at most `bytes` of them, from whole groups of four. */
export function leadingBytes(data: string, bytes: number): Uint8Array | null {
  const chars = Math.ceil(bytes / 3) * 4;
  let head = data.slice(0, chars);
  // A cut inside the padding-free body needs no padding; a short tail is padded to a group.
  if (head.length % 4 !== 0) head = head.slice(0, head.length - (head.length % 4));
  return decodeBase64(head);
}

const ascii = (bytes: Uint8Array, at: number, text: string) =>
  bytes.length >= at + text.length && [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/** The format the bytes say, from the first 24 base64 characters; null when none is known. */
export function sniffImageMediaType(data: string): AllowedImageType | null {
  const bytes = leadingBytes(data, 18);
  if (bytes === null) return null;
  if (PNG_SIGNATURE.every((b, i) => bytes[i] === b)) return 'image/png';
  if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'image/jpeg';
  if (ascii(bytes, 0, 'GIF87a') || ascii(bytes, 0, 'GIF89a')) return 'image/gif';
  if (ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WEBP')) return 'image/webp';
  return null;
}

/** The UTF-8 size of the "send" frame these parts would make, with room for the longest ref. */
export function sendFrameBytes(
  text: string,
  images: readonly ImagePayload[],
  skills: readonly SkillRef[] = [],
): number {
  return new TextEncoder().encode(sendFrame(text, [...images], LONGEST_REF, [...skills]))
    .byteLength;
}

export interface ImageSize {
  width: number;
  height: number;
}

const be16 = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!;
const le16 = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8);
const le24 = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16);
const be32 = (b: Uint8Array, at: number) =>
  ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
const le32 = (b: Uint8Array, at: number) =>
  (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >>> 0;

function sized(width: number, height: number): ImageSize | null {
  return width > 0 && height > 0 ? { width, height } : null;
}

function jpegSize(b: Uint8Array): ImageSize | null {
  let at = 2;
  while (at + 9 <= b.length) {
    if (b[at] !== 0xff) return null;
    const marker = b[at + 1]!;
    if (marker === 0xff) {
      at += 1; // a fill byte
      continue;
    }
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
      return sized(be16(b, at + 7), be16(b, at + 5));
    at += 2 + be16(b, at + 2);
  }
  return null;
}

/** Width and height read from the header; nothing is decoded. None for a zero side or cut data. */
export function imageDimensions(b: Uint8Array): ImageSize | null {
  if (b.length >= 24 && b[0] === 0x89 && ascii(b, 1, 'PNG') && ascii(b, 12, 'IHDR'))
    return sized(be32(b, 16), be32(b, 20));
  if (ascii(b, 0, 'GIF87a') || ascii(b, 0, 'GIF89a'))
    return b.length >= 10 ? sized(le16(b, 6), le16(b, 8)) : null;
  if (ascii(b, 0, 'RIFF') && ascii(b, 8, 'WEBP')) {
    if (ascii(b, 12, 'VP8 '))
      return b.length >= 30 ? sized(le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff) : null;
    if (ascii(b, 12, 'VP8L')) {
      if (b.length < 25) return null;
      const bits = le32(b, 21);
      return sized((bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1);
    }
    if (ascii(b, 12, 'VP8X'))
      return b.length >= 30 ? sized(le24(b, 24) + 1, le24(b, 27) + 1) : null;
    return null;
  }
  if (b.length >= 2 && b[0] === 0xff && b[1] === 0xd8) return jpegSize(b);
  return null;
}

// ---- Re-encoding an attachment ----------------------------------------------------------

/** One re-encoding of a decoded picture: its type and base64 data. */
export interface EncodedImage {
  media_type: string;
  data: string;
}

/** A picture decoded once and encoded again at several sizes; `release` frees its pixels. */
export interface DecodedPicture {
  encode(type: string, quality: number, longestEdge: number): Promise<EncodedImage | null>;
  release(): void;
}

/** Turns a file into a decoded picture; null where the engine cannot decode it. */
export interface ImageDecoder {
  decode(source: Blob): Promise<DecodedPicture | null>;
}

const OWN_FORMAT_EDGE = 1568;
const OWN_FORMAT_QUALITY = 0.92;
const JPEG_QUALITY = 0.85;
const JPEG_EDGES = [1568, 1176, 882, 662];

function blobOf(image: ImagePayload): Blob | null {
  const bytes = decodeBase64(image.data);
  return bytes === null
    ? null
    : new Blob([bytes.slice().buffer], { type: normalizeMediaType(image.media_type) });
}

/**
 * An image made to fit the send budget: small ones and GIFs go unchanged; a readable, decodable
 * picture is re-encoded in turn (its own format first for PNG and WebP, then JPEG at shrinking
 * sizes) until one result is within the budget. The smallest result replaces the image only
 * when it is smaller than the image's own data; the name stays.
 */
export async function fitAttachment(
  image: ImagePayload,
  source: Blob | null,
  decoder: ImageDecoder,
): Promise<ImagePayload> {
  if (image.data.length <= IMAGE_DATA_BUDGET) return image;
  const type = normalizeMediaType(image.media_type);
  const sniffed = sniffImageMediaType(image.data);
  if (type === 'image/gif' || sniffed === 'image/gif') return image;
  const header = leadingBytes(image.data, HEADER_READ_BYTES);
  const size = header === null ? null : imageDimensions(header);
  if (size === null || size.width * size.height > MAX_SHRINK_PIXELS) return image;
  const file = source ?? blobOf(image);
  if (file === null) return image;
  let picture: DecodedPicture | null;
  try {
    picture = await decoder.decode(file);
  } catch {
    picture = null;
  }
  if (picture === null) return image;
  const own = sniffed ?? type;
  const tries: [string, number, number][] = [];
  if (own === 'image/png' || own === 'image/webp')
    tries.push([own, OWN_FORMAT_QUALITY, OWN_FORMAT_EDGE]);
  for (const edge of JPEG_EDGES) tries.push(['image/jpeg', JPEG_QUALITY, edge]);
  let smallest: EncodedImage | null = null;
  try {
    for (const [as, quality, edge] of tries) {
      let result: EncodedImage | null;
      try {
        result = await picture.encode(as, quality, edge);
      } catch {
        result = null;
      }
      if (result === null || result.data === '' || !isAllowedImage(result.media_type)) continue;
      if (smallest === null || result.data.length < smallest.data.length) smallest = result;
      if (result.data.length <= IMAGE_DATA_BUDGET) break;
    }
  } finally {
    picture.release();
  }
  if (smallest === null || smallest.data.length >= image.data.length) return image;
  return { ...image, media_type: normalizeMediaType(smallest.media_type), data: smallest.data };
}

/** The bytes of a blob as base64. */
async function base64Of(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK)
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(binary);
}

function canvasBlob(
  canvas: HTMLCanvasElement,
  type: string,
  quality: number,
): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((blob) => resolve(blob), type, quality);
    } catch {
      resolve(null);
    }
  });
}

/**
 * The page's own decoder: the file decoded once into a bitmap, each try drawn scaled onto a
 * canvas (at least 1 px a side, never enlarged; white under a JPEG, which has no transparency).
 * An engine that gives back another format than the one asked (WebKitGTK answers a PNG for
 * WebP) fails that try. Without bitmap decoding there is no decoder.
 */
export const canvasDecoder: ImageDecoder = {
  async decode(source) {
    if (typeof createImageBitmap !== 'function' || typeof document === 'undefined') return null;
    let bitmap: ImageBitmap;
    try {
      bitmap = await createImageBitmap(source);
    } catch {
      return null;
    }
    return {
      async encode(type, quality, longestEdge) {
        const scale = Math.min(1, longestEdge / Math.max(bitmap.width, bitmap.height));
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(bitmap.width * scale));
        canvas.height = Math.max(1, Math.round(bitmap.height * scale));
        const context = canvas.getContext('2d');
        if (context === null) return null;
        if (type === 'image/jpeg') {
          context.fillStyle = '#ffffff';
          context.fillRect(0, 0, canvas.width, canvas.height);
        }
        context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
        const blob = await canvasBlob(canvas, type, quality);
        canvas.width = 0;
        canvas.height = 0;
        if (blob === null || blob.type !== type) return null;
        return { media_type: blob.type, data: await base64Of(blob) };
      },
      release() {
        bitmap.close();
      },
    };
  },
};
