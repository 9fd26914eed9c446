// The images agent replies and tool results show, fetched from the daemon in chunks over the
// machine's control connection ("pane.media.get") and held as data URLs. The cache is bounded by
// the size of what it holds: once over its budget the least recently drawn image goes, and an
// image that went is fetched again the next time it is drawn. Concurrent users of one image share
// one fetch; a failure is not kept, so the next drawing tries again.

import type { ControlRequester } from '../core/types/connection';
import { isPlainObject } from '../settings/storage';
import { decodeBase64, imageDataUrl, normalizeMediaType } from './images';

/** At most this many chunks are asked for one image. */
export const MAX_MEDIA_CHUNKS = 64;
/** What the held data URLs may weigh together, in characters. */
export const MEDIA_CACHE_BUDGET = 64 * 1024 * 1024;

export const NOT_WHOLE = 'the image did not arrive whole';
export const NOT_READABLE = 'the image could not be read';

export interface MediaSource {
  /** The machine the pane lives on: two machines can hand out the same pane and media ids. */
  machineId: string;
  paneId: string;
  request: ControlRequester;
}

interface Chunk {
  media_type: string;
  offset: number;
  data: string;
  done: boolean;
}

function readChunk(raw: unknown): Chunk | null {
  if (!isPlainObject(raw)) return null;
  const { media_type: type, offset, data, done } = raw;
  if (typeof type !== 'string' || typeof data !== 'string' || typeof done !== 'boolean')
    return null;
  if (typeof offset !== 'number' || !Number.isSafeInteger(offset) || offset < 0) return null;
  return { media_type: type, offset, data, done };
}

/**
 * Asks for the image chunk by chunk from offset 0, each next offset advanced by the bytes the
 * last chunk held, until one says `done`. Resolves to its data URL.
 */
export async function fetchMedia(source: MediaSource, mediaId: string): Promise<string> {
  const parts: Uint8Array[] = [];
  let offset = 0;
  let type = '';
  for (let n = 0; n < MAX_MEDIA_CHUNKS; n++) {
    const answer = await source.request('pane.media.get', {
      pane_id: source.paneId,
      media_id: mediaId,
      offset,
    });
    const chunk = readChunk(answer);
    if (chunk === null || chunk.offset !== offset) throw new Error(NOT_WHOLE);
    const bytes = decodeBase64(chunk.data);
    if (bytes === null) throw new Error(NOT_READABLE);
    if (bytes.length > 0) {
      parts.push(bytes);
      offset += bytes.length;
      if (type === '') type = chunk.media_type;
    }
    if (chunk.done) {
      if (offset === 0) throw new Error(NOT_WHOLE);
      return dataUrlOf(type, parts, offset);
    }
    // A chunk with nothing in it that does not end the image would ask the same offset forever.
    if (bytes.length === 0) throw new Error(NOT_WHOLE);
  }
  throw new Error(NOT_WHOLE);
}

function dataUrlOf(type: string, parts: Uint8Array[], total: number): string {
  const all = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.length;
  }
  let binary = '';
  for (let i = 0; i < all.length; i += 0x8000)
    binary += String.fromCharCode(...all.subarray(i, i + 0x8000));
  const media = normalizeMediaType(type);
  if (!media.startsWith('image/')) throw new Error(NOT_READABLE);
  return imageDataUrl({ media_type: media, data: btoa(binary) });
}

/** A cache of data URLs bounded by their total length; the least recently used goes first. */
export class MediaCache {
  private readonly held = new Map<string, string>();
  private readonly inFlight = new Map<string, Promise<string>>();
  private total = 0;

  constructor(private readonly budget: number = MEDIA_CACHE_BUDGET) {}

  /** The held data URL, marked as just used. */
  peek(key: string): string | undefined {
    const url = this.held.get(key);
    if (url === undefined) return undefined;
    this.held.delete(key);
    this.held.set(key, url);
    return url;
  }

  get size(): number {
    return this.total;
  }

  has(key: string): boolean {
    return this.held.has(key);
  }

  put(key: string, url: string): void {
    const old = this.held.get(key);
    if (old !== undefined) {
      this.total -= old.length;
      this.held.delete(key);
    }
    this.held.set(key, url);
    this.total += url.length;
    // The newest stays even when it alone is over the budget: it is the one being drawn.
    while (this.total > this.budget && this.held.size > 1) {
      const [oldest, value] = this.held.entries().next().value!;
      this.held.delete(oldest);
      this.total -= value.length;
    }
  }

  /** The held image, else one shared fetch whose success is kept. */
  load(key: string, fetch: () => Promise<string>): Promise<string> {
    const held = this.peek(key);
    if (held !== undefined) return Promise.resolve(held);
    const running = this.inFlight.get(key);
    if (running !== undefined) return running;
    const started = fetch().then(
      (url) => {
        this.inFlight.delete(key);
        this.put(key, url);
        return url;
      },
      (error: unknown) => {
        this.inFlight.delete(key);
        throw error;
      },
    );
    this.inFlight.set(key, started);
    return started;
  }
}

/** The window's one cache of inline images. */
export const inlineImageCache = new MediaCache();

export function mediaKey(source: MediaSource, mediaId: string): string {
  return `${source.machineId}\u0000${source.paneId}\u0000${mediaId}`;
}

/** An inline image's data URL, fetched once per machine, pane and media id while it is held. */
export function fetchInlineImage(source: MediaSource, mediaId: string): Promise<string> {
  return inlineImageCache.load(mediaKey(source, mediaId), () => fetchMedia(source, mediaId));
}
