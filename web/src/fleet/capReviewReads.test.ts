// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { contentDigest, type ManifestFile } from './capDigests';
import { reviewRows, type ReviewRow } from './capReview';
import { ReviewReads } from './capReviewReads';
import type { ContentCapability } from './fleetCaps';

const hash = (c: string) => c.repeat(64);
const FILES: ManifestFile[] = [{ path: 'SKILL.md', size: 10, sha256: hash('a'), exec: false }];
const OTHER: ManifestFile[] = [{ path: 'SKILL.md', size: 10, sha256: hash('b'), exec: false }];
const DIGEST = (await contentDigest(FILES)) ?? '';
const MOVED = (await contentDigest(OTHER)) ?? '';

const capOf = (name: string, digest = DIGEST): ContentCapability => ({
  kind: 'skill',
  key: `cap.skill.${name}`,
  name,
  digest,
  size: 10,
  files: 1,
  exec: 0,
  machines: 'all',
  raw: {},
  updatedAt: 1,
});

function rowsOf(caps: ContentCapability[]): ReviewRow[] {
  return reviewRows(
    caps.map((c) => ({
      key: c.key,
      name: c.name,
      kind: c.kind,
      state: 'needs_approval',
      digest: c.digest,
    })),
    caps,
  );
}

/** A machine whose file list reads wait until the test answers them, in the order asked. */
function heldReader() {
  const asked: { digest: string; answer: (files: unknown) => void }[] = [];
  return {
    asked,
    reader: {
      readManifest: (digest: string) =>
        new Promise<unknown>((answer) => asked.push({ digest, answer })),
      readFile: () => Promise.reject(new Error('no files are read here')),
    },
  };
}

describe('the reads of a review', () => {
  it('starts four of nine reads, the fifth once one settles, and verifies what it read', async () => {
    const rows = rowsOf(Array.from({ length: 9 }, (_, i) => capOf(`s${i}`)));
    const { asked, reader } = heldReader();
    const reads = new ReviewReads();
    reads.sync(rows, reader);
    expect(asked).toHaveLength(4);
    expect([...reads.snapshot().values()].map((s) => s.state)).toEqual(Array(4).fill('reading'));
    asked[0]!.answer(FILES);
    await vi.waitFor(() => expect(reads.snapshot().get(rows[0]!.id)?.state).toBe('verified'));
    expect(asked).toHaveLength(5);
  });

  it('drops a read whose definition moved while it was in flight, and reads the row again', async () => {
    const { asked, reader } = heldReader();
    const reads = new ReviewReads();
    const before = rowsOf([capOf('a')]);
    reads.sync(before, reader);
    // The record moves on: the same row (the machine still reports that digest) now has another
    // definition, which cannot be approved.
    const after = reviewRows(
      [{ key: 'cap.skill.a', name: 'a', kind: 'skill', state: 'needs_approval', digest: DIGEST }],
      [capOf('a', MOVED)],
    );
    reads.sync(after, reader);
    asked[0]!.answer(FILES);
    await vi.waitFor(() =>
      expect(reads.snapshot().get(after[0]!.id)).toMatchObject({ state: 'failed' }),
    );
    const state = reads.snapshot().get(after[0]!.id);
    expect(state).toMatchObject({ state: 'failed', why: 'another_version' });
    expect(state?.defKey).toBe(after[0]!.defKey);
  });

  it('forgets a row on "Read again" and reads it anew', async () => {
    const { asked, reader } = heldReader();
    const reads = new ReviewReads();
    const rows = rowsOf([capOf('a')]);
    reads.sync(rows, reader);
    asked[0]!.answer('not a list');
    await vi.waitFor(() => expect(reads.snapshot().get(rows[0]!.id)?.state).toBe('failed'));
    expect(reads.snapshot().get(rows[0]!.id)).toMatchObject({ state: 'failed', why: 'unreadable' });
    reads.readAgain(rows[0]!.id);
    expect(asked).toHaveLength(2);
    asked[1]!.answer(FILES);
    await vi.waitFor(() => expect(reads.snapshot().get(rows[0]!.id)?.state).toBe('verified'));
  });
});
