// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { canonicalJson } from '../records/stamps';
import {
  canonical,
  capDigest,
  capKeyBinding,
  contentDigest,
  contentDigestSource,
  digestSource,
  verifyManifest,
  type DigestDefinition,
  type ManifestFile,
} from './capDigests';
// The development daemon's tests read the same table, so both sides hash the same bytes.
import vectors from './capDigestVectors.json';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('digest vectors shared with the development daemon', () => {
  it.each(vectors.stdio.map((v) => [v.what, v] as const))('stdio: %s', async (_what, v) => {
    const cap = v.definition as DigestDefinition;
    expect(digestSource(cap)).toBe(v.source);
    expect(await capDigest(cap)).toBe(v.digest);
    // A stdio server's key binds to the same digest.
    expect(await capKeyBinding(cap)).toBe(v.digest);
  });

  it.each(vectors.binding.map((v) => [v.what, v] as const))('binding: %s', async (_what, v) => {
    const cap = v.definition as DigestDefinition;
    expect(digestSource(cap)).toBeNull();
    expect(await capDigest(cap)).toBeNull();
    expect(await capKeyBinding(cap)).toBe(v.digest);
  });

  it.each(vectors.content.map((v) => [v.what, v] as const))('content: %s', async (_what, v) => {
    expect(contentDigestSource(v.files)).toBe(v.source);
    expect(await contentDigest(v.files)).toBe(v.digest);
  });

  it('keeps <, > and & literal where the record form escapes them', () => {
    expect(canonical({ b: '<&>', a: '\u2028' })).toBe('{"a":"\\u2028","b":"<&>"}');
    expect(canonicalJson({ b: '<&>' })).toBe('{"b":"\\u003c\\u0026\\u003e"}');
  });
});

describe('a file list checked against its digest', () => {
  const file = (path: string, over: Partial<ManifestFile> = {}): ManifestFile => ({
    path,
    sha256: 'a'.repeat(64),
    size: 3,
    exec: false,
    ...over,
  });
  const [good] = vectors.content;

  it('takes the list whose recomputed digest is the one asked', async () => {
    expect(await verifyManifest(good?.files, good?.digest ?? '')).toEqual({
      ok: true,
      files: good?.files,
    });
  });

  it.each([
    ['a path holding a newline', [file('a\nb')], 'bad entry'],
    ['a path holding NUL', [file('a\u0000-\u0000b')], 'bad entry'],
    ['a path holding U+2028', [file('a\u2028b')], 'bad entry'],
    ['a path listed twice', [file('a'), file('a', { sha256: 'b'.repeat(64) })], 'bad entry'],
    ['a size of -1', [file('a', { size: -1 })], 'bad entry'],
    ['a size that is not whole', [file('a', { size: 1.5 })], 'bad entry'],
    ['an upper-case hash', [file('a', { sha256: 'A'.repeat(64) })], 'bad entry'],
    ['an exec that is not a boolean', [{ ...file('a'), exec: 1 }], 'bad entry'],
    ['an empty path', [file('')], 'bad entry'],
    ['an empty list', [], 'bad entry'],
    ['no list', { files: [] }, 'bad entry'],
    ['a list of another digest', [file('SKILL.md')], 'digest mismatch'],
  ])('refuses %s', async (_what, files, why) => {
    expect(await verifyManifest(files, good?.digest ?? '')).toEqual({ ok: false, why });
  });
});

describe('without a WebCrypto digest', () => {
  it('computes nothing, so nothing can be approved', async () => {
    vi.stubGlobal('crypto', {});
    const [stdio] = vectors.stdio;
    const [content] = vectors.content;
    expect(await capDigest(stdio?.definition as DigestDefinition)).toBeNull();
    expect(await capKeyBinding(vectors.binding[0]?.definition as DigestDefinition)).toBeNull();
    expect(await contentDigest(content?.files ?? [])).toBeNull();
    expect(await verifyManifest(content?.files, content?.digest ?? '')).toEqual({
      ok: false,
      why: 'cannot hash',
    });
  });
});
