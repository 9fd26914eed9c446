import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import {
  useCapBinding,
  useCapBindings,
  useCapDigest,
  useManifest,
  type DigestDefinition,
  type ManifestReader,
} from './capDigests';
import vectors from './capDigestVectors.json';

const [first, second] = vectors.stdio;
const http = vectors.binding[0];
const content = vectors.content[0];

describe('the digest hooks', () => {
  it('give nothing until computed, then the digest of exactly the definition shown', async () => {
    const { result, rerender } = renderHook(({ cap }) => useCapDigest(cap), {
      initialProps: { cap: first?.definition as DigestDefinition },
    });
    expect(result.current).toBeNull();
    await waitFor(() => expect(result.current).toBe(first?.digest));
    rerender({ cap: second?.definition as DigestDefinition });
    // The old digest is never shown for the new definition.
    expect(result.current).toBeNull();
    await waitFor(() => expect(result.current).toBe(second?.digest));
  });

  it('bind one server and many by key', async () => {
    const one = renderHook(() => useCapBinding(http?.definition as DigestDefinition));
    await waitFor(() => expect(one.result.current).toBe(http?.digest));
    const caps = [
      { key: 'cap.mcp.a', ...(first?.definition as DigestDefinition) },
      { key: 'cap.mcp.b', ...(http?.definition as DigestDefinition) },
    ];
    const many = renderHook(() => useCapBindings(caps));
    await waitFor(() =>
      expect(many.result.current).toEqual({
        'cap.mcp.a': first?.digest,
        'cap.mcp.b': http?.digest,
      }),
    );
  });
});

describe('reading a file list', () => {
  it('reads, verifies, and never shows an earlier attempt’s answer as the current one', async () => {
    const answers: ((files: unknown) => void)[] = [];
    const read: ManifestReader = () => new Promise((resolve) => answers.push(resolve));
    const digest = content?.digest ?? '';
    const { result, rerender } = renderHook(
      ({ attempt }) => useManifest(digest, read, 'm1', attempt),
      {
        initialProps: { attempt: 0 },
      },
    );
    expect(result.current).toEqual({ state: 'reading' });
    rerender({ attempt: 1 });
    await act(async () => answers[0]?.(content?.files));
    expect(result.current).toEqual({ state: 'reading' });
    await act(async () =>
      answers[1]?.([{ path: 'x', sha256: 'a'.repeat(64), size: 1, exec: false }]),
    );
    await waitFor(() =>
      expect(result.current).toEqual({ state: 'failed', why: 'digest mismatch' }),
    );
    rerender({ attempt: 2 });
    await act(async () => answers[2]?.(content?.files));
    await waitFor(() => expect(result.current).toEqual({ state: 'ok', files: content?.files }));
  });

  it('fails a read that throws, and reads nothing without a reader', async () => {
    const refused: ManifestReader = () => Promise.reject(new Error('not_found'));
    const failed = renderHook(() => useManifest('d'.repeat(64), refused, 'm1', 0));
    await waitFor(() =>
      expect(failed.result.current).toEqual({ state: 'failed', why: 'unreadable' }),
    );
    const none = renderHook(() => useManifest('d'.repeat(64), null, 'm1', 0));
    expect(none.result.current).toBeNull();
  });
});
