// Fetches one artifact version in checked chunks: the manifest first (its caps tested before a
// byte is fetched), then every file at most four at a time, each chunk tested for its path,
// offset and size and each file for its SHA-256. A version arrives whole or not at all.
import type { ControlRequester } from '../core/types/connection';
import type { BundleFile } from '../platform/pluginPanes';
import { readFileChunk, readManifest, type ManifestFile } from './artifactTypes';

export const CHUNK_BYTES = 262_144;
export const MAX_ARTIFACT_FILES = 200;
export const MAX_ARTIFACT_BYTES = 4_194_304;
export const FILES_AT_ONCE = 4;
const BASE64_SLICE = 32_768;

export const BROKEN_MESSAGE = 'The machine sent an artifact this app cannot read.';
export const TOO_BIG_MESSAGE = 'This artifact version is larger than an artifact may be.';
export const CANCELLED_MESSAGE = 'The artifact load was cancelled.';
export const notIntactMessage = (path: string) =>
  `The file ${path} did not arrive intact. Open the artifact again.`;

export type Digest = (bytes: Uint8Array) => Promise<ArrayBuffer>;

export interface ArtifactWanted {
  workspaceId: string;
  artifactId: string;
  version?: number;
  document?: string;
}

export interface LoadOptions {
  digest?: Digest;
  cancelled?: () => boolean;
}

export interface LoadedVersion {
  version: number;
  document: string;
  files: BundleFile[];
}

export class LoadError extends Error {}

const subtleDigest: Digest = (bytes) =>
  crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);

export function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += BASE64_SLICE)
    text += String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE));
  return btoa(text);
}

function fromBase64(text: string): Uint8Array | null {
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function hex(buffer: ArrayBuffer): string {
  return [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function ids(wanted: ArtifactWanted) {
  return { workspace_id: wanted.workspaceId, artifact_id: wanted.artifactId };
}

async function fetchFile(
  request: ControlRequester,
  wanted: ArtifactWanted,
  version: number,
  file: ManifestFile,
  options: LoadOptions,
): Promise<Uint8Array> {
  const buffer = new Uint8Array(file.size);
  let offset = 0;
  for (;;) {
    if (options.cancelled?.() === true) throw new LoadError(CANCELLED_MESSAGE);
    const chunk = readFileChunk(
      await request('artifacts.file', {
        ...ids(wanted),
        version,
        path: file.path,
        offset,
        length: CHUNK_BYTES,
      }),
    );
    if (
      chunk === null ||
      chunk.path !== file.path ||
      chunk.offset !== offset ||
      chunk.size !== file.size
    )
      throw new LoadError(BROKEN_MESSAGE);
    const bytes = fromBase64(chunk.data);
    if (bytes === null || bytes.length > CHUNK_BYTES || offset + bytes.length > file.size)
      throw new LoadError(BROKEN_MESSAGE);
    // A chunk of no bytes that is not the end would ask for the same offset for ever.
    if (bytes.length === 0 && !chunk.eof) throw new LoadError(BROKEN_MESSAGE);
    buffer.set(bytes, offset);
    offset += bytes.length;
    if (chunk.eof) break;
  }
  if (offset !== file.size) throw new LoadError(BROKEN_MESSAGE);
  const sum = hex(await (options.digest ?? subtleDigest)(buffer));
  if (sum !== file.sha256) throw new LoadError(notIntactMessage(file.path));
  return buffer;
}

/** One version of an artifact, every file checked; fails with one message. */
export async function loadArtifactVersion(
  request: ControlRequester,
  wanted: ArtifactWanted,
  options: LoadOptions = {},
): Promise<LoadedVersion> {
  const manifest = readManifest(
    await request('artifacts.bundle', {
      ...ids(wanted),
      ...(wanted.version !== undefined ? { version: wanted.version } : {}),
      ...(wanted.document !== undefined ? { document: wanted.document } : {}),
      manifest_only: true,
    }),
  );
  if (manifest === null) throw new LoadError(BROKEN_MESSAGE);
  const total = manifest.files.reduce((sum, f) => sum + f.size, 0);
  if (manifest.files.length > MAX_ARTIFACT_FILES || total > MAX_ARTIFACT_BYTES)
    throw new LoadError(TOO_BIG_MESSAGE);

  const results: Uint8Array[] = new Array<Uint8Array>(manifest.files.length);
  let next = 0;
  let failed: unknown = null;
  const worker = async () => {
    while (failed === null && next < manifest.files.length) {
      const index = next++;
      try {
        results[index] = await fetchFile(
          request,
          wanted,
          manifest.version,
          manifest.files[index]!,
          options,
        );
      } catch (error) {
        failed ??= error;
      }
    }
  };
  const workers = Array.from({ length: Math.min(FILES_AT_ONCE, manifest.files.length) }, () =>
    worker(),
  );
  await Promise.all(workers);
  if (failed !== null) throw failed;
  return {
    version: manifest.version,
    document: manifest.document,
    files: manifest.files.map((f, i) => ({
      path: f.path,
      type: f.type,
      data: toBase64(results[i]!),
    })),
  };
}

/** Tells the daemon the person opened this version (and page). */
export async function markArtifactOpened(
  request: ControlRequester,
  opened: { workspaceId: string; artifactId: string; version: number; document?: string },
): Promise<void> {
  await request('artifacts.bundle', {
    ...ids(opened),
    version: opened.version,
    ...(opened.document !== undefined ? { document: opened.document } : {}),
    manifest_only: true,
    opened: true,
  });
}
