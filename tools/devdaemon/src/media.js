// @ts-check
// Pictures the development daemon's agent panes return: PNG files drawn here (a gradient in a
// hue of the daemon's own, so two daemons show two different images), kept under media ids and
// served in chunks by "pane.media.get" the way a daemon serves what it kept.

import { deflateSync } from 'node:zlib';

/** The bytes one "pane.media.get" answer carries at most. */
export const MEDIA_CHUNK_BYTES = 1024;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** @param {Buffer} bytes */
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** @param {string} type @param {Buffer} data */
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** @param {number} h @param {number} s @param {number} l */
function rgb(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (/** @type {number} */ n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

/**
 * A PNG of `width` x `height` RGB pixels: a diagonal gradient around `hue` with a band across it.
 * @param {number} width @param {number} height @param {number} hue 0 to 360
 */
export function makePng(width, height, hue) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const at = y * (width * 3 + 1);
    rows[at] = 0;
    for (let x = 0; x < width; x++) {
      const t = (x / width + y / height) / 2;
      const band = Math.abs(y - height / 2) < height / 10;
      const [r, g, b] = rgb((hue + t * 60) % 360, 0.65, band ? 0.85 : 0.35 + t * 0.3);
      rows[at + 1 + x * 3] = r;
      rows[at + 2 + x * 3] = g;
      rows[at + 3 + x * 3] = b;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A hue from a name, so each daemon draws its own colour. @param {string} name */
export function hueOf(name) {
  let h = 0;
  for (const c of name) h = (h * 31 + c.charCodeAt(0)) % 360;
  return h;
}

/**
 * How "pane.media.get" answers: "whole" serves the file, "empty" answers a chunk with no bytes
 * that does not end it, "endless" never says done.
 * @typedef {'whole' | 'empty' | 'endless'} MediaMode
 */
export const MEDIA_MODES = ['whole', 'empty', 'endless'];

/**
 * One chunk of a kept file from `offset`.
 * @param {{ media_type: string, data: Buffer }} file @param {number} offset @param {MediaMode} mode
 */
export function mediaChunk(file, offset, mode) {
  const total = file.data.length;
  if (mode === 'empty') return { media_type: file.media_type, bytes: total, offset, data: '', done: false };
  if (mode === 'endless') {
    // Always a little more, never the end.
    const part = file.data.subarray(offset % total, (offset % total) + 16);
    return { media_type: file.media_type, bytes: total, offset, data: part.toString('base64'), done: false };
  }
  const part = file.data.subarray(offset, offset + MEDIA_CHUNK_BYTES);
  return {
    media_type: file.media_type,
    bytes: total,
    offset,
    data: part.toString('base64'),
    done: offset + part.length >= total,
  };
}
