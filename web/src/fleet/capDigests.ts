// The digests an approval or a key names, computed here from what the screen shows (never taken
// from a member's report): a stdio server's definition, a server's key binding and a shared
// folder's content digest, all lower-case hex SHA-256 over the daemon's digest form. Where the
// web view has no WebCrypto digest nothing is computed, so whatever waits on a digest stays off.

import { useEffect, useMemo, useRef, useState } from 'react';
import { asObject } from '../core/shape';
import { compareBytes, digestJson } from '../records/stamps';

/** The parts of an MCP server's definition its digests read. */
export interface DigestDefinition {
  transport: string;
  command?: string;
  args?: readonly string[];
  env?: Readonly<Record<string, string>>;
  secrets?: readonly string[];
  url?: string;
}

export interface ManifestFile {
  path: string;
  sha256: string;
  size: number;
  exec: boolean;
}

const HEX64 = /^[0-9a-f]{64}$/;
const REFUSED_IN_PATH = /[\p{Cc}\p{Cf}\u2028\u2029]/u;

/** The daemon's digest form: keys sorted by UTF-8 bytes at every level, compact, `<>&` literal. */
export const canonical = (value: unknown): string => digestJson(value);

const byBytes = (list: readonly string[]) => [...list].sort(compareBytes);

/** The text a stdio server's digest hashes, or null for a server that needs no approval. */
export function digestSource(cap: DigestDefinition): string | null {
  if (cap.transport !== 'stdio' || typeof cap.command !== 'string') return null;
  return canonical({
    args: [...(cap.args ?? [])],
    command: cap.command,
    env: { ...(cap.env ?? {}) },
    secrets: byBytes(cap.secrets ?? []),
    transport: cap.transport,
  });
}

/** Whether this web view can compute SHA-256. */
export const canDigest = (): boolean => typeof globalThis.crypto?.subtle?.digest === 'function';

/** Lower-case hex SHA-256 of a text's UTF-8 bytes, or of bytes; null where it cannot be computed. */
export async function sha256Hex(data: string | Uint8Array): Promise<string | null> {
  if (!canDigest()) return null;
  const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
  try {
    const sum = await globalThis.crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
    return [...new Uint8Array(sum)].map((b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return null;
  }
}

/** A stdio server's digest, the one its approval names; null for http and sse or without hashing. */
export async function capDigest(cap: DigestDefinition): Promise<string | null> {
  const source = digestSource(cap);
  return source === null ? null : sha256Hex(source);
}

/** The text a key binding hashes: the stdio digest's source, else the transport and URL. */
function bindingSource(cap: DigestDefinition): string | null {
  if (cap.transport === 'stdio') return digestSource(cap);
  if ((cap.transport === 'http' || cap.transport === 'sse') && typeof cap.url === 'string')
    return canonical({ transport: cap.transport, url: cap.url });
  return null;
}

/** What a key request binds to, so a key is never stored for a command or address not shown. */
export async function capKeyBinding(cap: DigestDefinition): Promise<string | null> {
  const source = bindingSource(cap);
  return source === null ? null : sha256Hex(source);
}

/** The lines a content digest hashes: "{path}NUL{x or -}NUL{sha256}" by UTF-8 order, by "\n". */
export function contentDigestSource(files: readonly ManifestFile[]): string {
  return byBytes(files.map((f) => `${f.path}\u0000${f.exec ? 'x' : '-'}\u0000${f.sha256}`)).join(
    '\n',
  );
}

export const contentDigest = (files: readonly ManifestFile[]): Promise<string | null> =>
  sha256Hex(contentDigestSource(files));

export type ManifestCheck =
  | { ok: true; files: ManifestFile[] }
  | { ok: false; why: 'bad entry' | 'digest mismatch' | 'cannot hash' };

function manifestEntry(raw: unknown): ManifestFile | null {
  const o = asObject(raw);
  if (o === null) return null;
  const { path, sha256, size, exec } = o;
  if (typeof path !== 'string' || path === '' || REFUSED_IN_PATH.test(path)) return null;
  if (typeof sha256 !== 'string' || !HEX64.test(sha256)) return null;
  if (typeof size !== 'number' || !Number.isSafeInteger(size) || size < 0) return null;
  if (typeof exec !== 'boolean') return null;
  return { path, sha256, size, exec };
}

/**
 * A file list checked against the digest it was asked for: every entry well formed and its path
 * unique (a path or hash holding NUL or a line break could split or merge the hashed lines), and
 * the recomputed content digest equal to the one asked.
 */
export async function verifyManifest(files: unknown, digest: string): Promise<ManifestCheck> {
  if (!Array.isArray(files) || files.length === 0) return { ok: false, why: 'bad entry' };
  const out: ManifestFile[] = [];
  const seen = new Set<string>();
  for (const raw of files) {
    const entry = manifestEntry(raw);
    if (entry === null || seen.has(entry.path)) return { ok: false, why: 'bad entry' };
    seen.add(entry.path);
    out.push(entry);
  }
  const sum = await contentDigest(out);
  if (sum === null) return { ok: false, why: 'cannot hash' };
  return sum === digest ? { ok: true, files: out } : { ok: false, why: 'digest mismatch' };
}

// ---- hooks -------------------------------------------------------------------------------------

/** A digest of a source text once computed; null while computing, without one or without hashing. */
export function useTextDigest(source: string | null): string | null {
  const [held, setHeld] = useState<{ source: string; digest: string | null } | null>(null);
  useEffect(() => {
    if (source === null) return undefined;
    let live = true;
    void sha256Hex(source).then((digest) => {
      if (live) setHeld({ source, digest });
    });
    return () => {
      live = false;
    };
  }, [source]);
  return source !== null && held?.source === source ? held.digest : null;
}

/** The stdio digest of the definition shown; null until computed (and for http and sse). */
export function useCapDigest(cap: DigestDefinition | null): string | null {
  return useTextDigest(cap === null ? null : digestSource(cap));
}

/** The key binding of the definition shown; null until computed. */
export function useCapBinding(cap: DigestDefinition | null): string | null {
  return useTextDigest(cap === null ? null : bindingSource(cap));
}

/** The key bindings of many servers by key; a server appears once its binding is computed. */
export function useCapBindings(
  caps: readonly (DigestDefinition & { key: string })[],
): Readonly<Record<string, string>> {
  const sources = useMemo(() => {
    const out: [string, string][] = [];
    for (const cap of caps) {
      const source = bindingSource(cap);
      if (source !== null) out.push([cap.key, source]);
    }
    return out;
  }, [caps]);
  const signature = JSON.stringify(sources);
  const [held, setHeld] = useState<{ signature: string; bindings: Record<string, string> }>({
    signature: '',
    bindings: {},
  });
  useEffect(() => {
    let live = true;
    const pairs = JSON.parse(signature) as [string, string][];
    void Promise.all(
      pairs.map(async ([key, source]) => [key, await sha256Hex(source)] as const),
    ).then((done) => {
      if (!live) return;
      const bindings: Record<string, string> = {};
      for (const [key, digest] of done) if (digest !== null) bindings[key] = digest;
      setHeld({ signature, bindings });
    });
    return () => {
      live = false;
    };
  }, [signature]);
  return held.signature === signature ? held.bindings : {};
}

export type ManifestRead =
  | { state: 'reading' }
  | { state: 'failed'; why: 'unreadable' | 'bad entry' | 'digest mismatch' | 'cannot hash' }
  | { state: 'ok'; files: ManifestFile[] };

export type ManifestReader = (digest: string) => Promise<unknown>;

const READING: ManifestRead = { state: 'reading' };

/**
 * The verified file list of `digest` as read through `read` ("fleet.content.manifest"'s files),
 * for one `scope` (the machine it is read from) and `attempt` ("Read again" raises it). A read
 * for another digest, machine or attempt is never shown as this one's.
 */
export function useManifest(
  digest: string | null,
  read: ManifestReader | null,
  scope: string,
  attempt: number,
): ManifestRead | null {
  // The scope names the machine `read` reaches: a new reader for the same scope reads nothing again.
  const readRef = useRef(read);
  useEffect(() => {
    readRef.current = read;
  });
  const hasReader = read !== null;
  const key = digest === null || !hasReader ? null : JSON.stringify([digest, scope, attempt]);
  const [held, setHeld] = useState<{ key: string; read: ManifestRead } | null>(null);
  useEffect(() => {
    const reader = readRef.current;
    if (key === null || digest === null || reader === null) return undefined;
    let live = true;
    const settle = (result: ManifestRead) => {
      if (live) setHeld({ key, read: result });
    };
    reader(digest).then(
      async (files) => {
        const check = await verifyManifest(files, digest);
        settle(
          check.ok ? { state: 'ok', files: check.files } : { state: 'failed', why: check.why },
        );
      },
      () => settle({ state: 'failed', why: 'unreadable' }),
    );
    return () => {
      live = false;
    };
  }, [key, digest]);
  if (key === null) return null;
  return held?.key === key ? held.read : READING;
}
