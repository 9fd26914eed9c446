import { describe, expect, it } from 'vitest';
import type { ControlRequester } from '../core/types/connection';
import {
  BROKEN_MESSAGE,
  CHUNK_BYTES,
  loadArtifactVersion,
  notIntactMessage,
  TOO_BIG_MESSAGE,
} from './artifactLoader';

const wanted = { workspaceId: 'w_1', artifactId: 'art_1' };
const enc = new TextEncoder();
const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));

async function hexSha(bytes: Uint8Array) {
  const sum = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return [...new Uint8Array(sum)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

type FileAsk = { path: string; offset: number };
type Chunk = (ask: FileAsk, bytes: Uint8Array) => Record<string, unknown>;

/** A daemon that serves `files` in chunks of `chunk` bytes, each answer bent by `bend`. */
async function daemon(
  files: Record<string, string>,
  options: { chunk?: number; bend?: Chunk; manifest?: unknown } = {},
) {
  const stored = Object.fromEntries(Object.entries(files).map(([p, t]) => [p, enc.encode(t)]));
  const manifest = options.manifest ?? {
    version: 3,
    document: 'index.html',
    files: await Promise.all(
      Object.entries(stored).map(async ([path, bytes]) => ({
        path,
        type: 'text/html',
        size: bytes.length,
        sha256: await hexSha(bytes),
      })),
    ),
  };
  const asks: { type: string; params: Record<string, unknown> }[] = [];
  let inFlight = 0;
  let most = 0;
  const chunk = options.chunk ?? CHUNK_BYTES;
  const request: ControlRequester = async (type, params = {}) => {
    asks.push({ type, params });
    if (type === 'artifacts.bundle') return manifest;
    inFlight += 1;
    most = Math.max(most, inFlight);
    await new Promise((r) => setTimeout(r, 0));
    inFlight -= 1;
    const path = params.path as string;
    const offset = params.offset as number;
    const bytes = stored[path]!;
    const part = bytes.subarray(offset, offset + chunk);
    const answer = {
      path,
      size: bytes.length,
      offset,
      data: b64(part),
      eof: offset + part.length >= bytes.length,
    };
    return options.bend ? { ...answer, ...options.bend({ path, offset }, part) } : answer;
  };
  return { request, asks, most: () => most };
}

describe('loadArtifactVersion', () => {
  it('loads every file in manifest order, in chunks, as base64', async () => {
    const d = await daemon({ 'index.html': 'hello world', 'b.html': 'bee' }, { chunk: 4 });
    const loaded = await loadArtifactVersion(d.request, wanted);
    expect(loaded.version).toBe(3);
    expect(loaded.files.map((f) => [f.path, atob(f.data)])).toEqual([
      ['index.html', 'hello world'],
      ['b.html', 'bee'],
    ]);
    const offsets = d.asks
      .filter((a) => a.params.path === 'index.html')
      .map((a) => a.params.offset);
    expect(offsets).toEqual([0, 4, 8]);
    expect(d.asks[0]!.params).toMatchObject({ manifest_only: true, workspace_id: 'w_1' });
  });

  it.each([
    [
      '201 files',
      Array.from({ length: 201 }, (_, i) => ({ path: `f${i}`, type: 't', size: 1, sha256: 'x' })),
    ],
    ['4,194,305 bytes', [{ path: 'big', type: 't', size: 4_194_305, sha256: 'x' }]],
  ])('refuses a manifest of %s before any file is asked', async (_what, files) => {
    const d = await daemon({}, { manifest: { version: 1, document: 'big', files } });
    await expect(loadArtifactVersion(d.request, wanted)).rejects.toThrow(TOO_BIG_MESSAGE);
    expect(d.asks.some((a) => a.type === 'artifacts.file')).toBe(false);
  });

  it.each<[string, Chunk]>([
    ['a repeated offset', (ask) => (ask.offset > 0 ? { offset: 0 } : {})],
    ['another path', () => ({ path: 'other.html' })],
    ['an overrun', (_ask, part) => ({ data: b64(new Uint8Array([...part, 1, 2, 3, 4, 5])) })],
    ['an empty chunk without eof', () => ({ data: '', eof: false })],
    ['another size', () => ({ size: 99 })],
    ['data that is no base64', () => ({ data: '***' })],
    ['an early eof', (ask) => (ask.offset === 0 ? { eof: true } : {})],
  ])('fails on %s as a broken artifact', async (_what, bend) => {
    const d = await daemon({ 'index.html': 'hello world' }, { chunk: 4, bend });
    await expect(loadArtifactVersion(d.request, wanted)).rejects.toThrow(BROKEN_MESSAGE);
  });

  it('names the file whose bytes do not hash to the manifest', async () => {
    const d = await daemon(
      { 'index.html': 'fine', 'notes.html': 'fine too' },
      {
        bend: (ask, part) =>
          ask.path === 'notes.html' ? { data: b64(part.map((b) => b ^ 1)) } : {},
      },
    );
    await expect(loadArtifactVersion(d.request, wanted)).rejects.toThrow(
      notIntactMessage('notes.html'),
    );
  });

  it('fetches at most four files at once', async () => {
    const files = Object.fromEntries(
      Array.from({ length: 9 }, (_, i) => [`f${i}.html`, 'x'.repeat(10)]),
    );
    const d = await daemon(files, { chunk: 3 });
    await loadArtifactVersion(d.request, wanted);
    expect(d.most()).toBe(4);
  });

  it('stops when cancelled', async () => {
    const d = await daemon({ 'index.html': 'hello' });
    await expect(loadArtifactVersion(d.request, wanted, { cancelled: () => true })).rejects.toThrow(
      'cancelled',
    );
  });
});
