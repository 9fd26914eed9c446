// The release manifest the update server publishes beside the change log: the client release,
// one signed asset per platform and the daemon's own block. Read field by field; a part of
// another shape is dropped, never coerced.

import { resolveUpdateManifest } from '../core/protocol';
import { readPublishedFile, type FetchOptions } from './changelog';

export const MAX_MANIFEST_BYTES = 65_536;

export interface ManifestAsset {
  url: string;
  signature: string;
}

export interface UpdateManifest {
  version: string;
  platforms: Record<string, ManifestAsset>;
  daemon: { version: string; platforms: Record<string, ManifestAsset> } | null;
}

export interface ManifestStatus {
  manifest: UpdateManifest | null;
  reachable: boolean;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function readPlatforms(value: Record<string, unknown>): Record<string, ManifestAsset> {
  const out: Record<string, ManifestAsset> = {};
  for (const [key, entry] of Object.entries(value)) {
    if (!isObject(entry)) continue;
    const { url, signature } = entry;
    if (typeof url === 'string' && typeof signature === 'string') out[key] = { url, signature };
  }
  return out;
}

/** The manifest of a parsed JSON value, or null without a text version. */
export function parseManifest(json: unknown): UpdateManifest | null {
  if (!isObject(json) || typeof json.version !== 'string') return null;
  const platforms = isObject(json.platforms) ? readPlatforms(json.platforms) : {};
  const block = json.daemon;
  const daemon =
    isObject(block) && typeof block.version === 'string' && isObject(block.platforms)
      ? { version: block.version, platforms: readPlatforms(block.platforms) }
      : null;
  return { version: json.version, platforms, daemon };
}

const UNREACHABLE: ManifestStatus = Object.freeze({ manifest: null, reachable: false });
const UNREADABLE: ManifestStatus = Object.freeze({ manifest: null, reachable: true });

/** One revalidating read of the manifest; every failure degrades to an answer. */
export async function fetchManifestStatus(
  url: string,
  options: FetchOptions = {},
): Promise<ManifestStatus> {
  const answer = await readPublishedFile(
    'latest.json',
    url,
    MAX_MANIFEST_BYTES,
    'release manifest',
    options,
  );
  if (answer.kind === 'unreachable') return UNREACHABLE;
  if (answer.kind === 'too-big') return UNREADABLE;
  try {
    return { manifest: parseManifest(JSON.parse(answer.text)), reachable: true };
  } catch {
    return UNREADABLE;
  }
}

export interface ManifestSource {
  loadStatus(): Promise<ManifestStatus>;
  reset(): void;
}

const sources = new Map<string, ManifestSource>();

/** The manifest of one address, read once until `reset`, shared by every caller. */
export function manifestSource(
  url: string = resolveUpdateManifest(),
  options: FetchOptions = {},
): ManifestSource {
  const known = sources.get(url);
  if (known !== undefined) return known;
  let pending: Promise<ManifestStatus> | null = null;
  const source: ManifestSource = {
    loadStatus: () => (pending ??= fetchManifestStatus(url, options)),
    reset: () => {
      pending = null;
    },
  };
  sources.set(url, source);
  return source;
}
