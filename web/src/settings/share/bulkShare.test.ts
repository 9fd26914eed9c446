import { describe, expect, it } from 'vitest';
import {
  batchParams,
  batchRuns,
  bulkKey,
  filterBulk,
  groupResults,
  offeredItems,
  readBatchResults,
  selectAllNotShared,
  sharedOutcome,
  type BulkItem,
} from './bulkShare';
import { formatBytes } from './bulkWords';
import { contentField } from './contentShare';

const skill = (name: string, description?: string): BulkItem => ({
  kind: 'skill',
  name,
  ...(description !== undefined ? { description } : {}),
});

describe('a selection of skills and plugins', () => {
  it('sends 500 skills as runs of 384 and 116, in order', () => {
    const items = Array.from({ length: 500 }, (_, i) => skill(`s-${i}`));
    const runs = batchRuns(items);
    expect(runs.map((r) => r.length)).toEqual([384, 116]);
    expect(runs[1]![0]!.name).toBe('s-384');
    expect(batchParams(runs[1]!, 'all', true)).toEqual({
      items: runs[1]!.map((i) => ({ kind: 'skill', name: i.name })),
      machines: 'all',
      check: true,
    });
    expect(batchParams(runs[1]!, ['m'], false)).not.toHaveProperty('check');
  });

  it('keeps two plugins of one name from two marketplaces apart, though they write one field', () => {
    const a: BulkItem = { kind: 'plugin', name: 'lint@tools' };
    const b: BulkItem = { kind: 'plugin', name: 'lint@other' };
    expect(bulkKey(a)).not.toBe(bulkKey(b));
    expect(contentField('plugin', a.name)).toBe(contentField('plugin', b.name));
  });

  it.each([
    ['rev', ['review']],
    ['PULL', ['pr']],
    ['', ['review', 'pr', 'explain']],
  ])('filters "%s" by name or description in any case', (text, names) => {
    const items = [skill('review'), skill('pr', 'Pull requests'), skill('explain')];
    expect(filterBulk(items, text).map((i) => i.name)).toEqual(names);
  });

  it('selects every filtered item the fleet does not hold, and never offers reserved names', () => {
    const items = offeredItems([skill('explain'), skill('review'), skill('TARVO-x'), skill('Bad')]);
    expect(items.map((i) => i.name)).toEqual(['explain', 'review']);
    expect(selectAllNotShared(items, new Set(['cap.skill.explain']))).toEqual(['skill:review']);
  });
});

describe('batch answers', () => {
  const reply = {
    items: [
      { ok: true, kind: 'skill', name: 'explain', size: 100, files: 2, exec: 1 },
      { ok: true, kind: 'skill', name: 'review', size: 50, files: 1, exec: 0 },
      { ok: false, kind: 'skill', name: 'gone', code: 'not_found', message: 'no user skill' },
    ],
    accepted: { 'cap.skill.explain': true, 'cap.skill.review': false },
    refused: {},
  };

  it('groups ready and refused items with their files, bytes and executables', () => {
    const grouped = groupResults(readBatchResults(reply)!);
    expect([grouped.ready.length, grouped.files, grouped.bytes, grouped.withExec]).toEqual([
      2, 3, 150, 1,
    ]);
    expect(grouped.refused.map((r) => r.code)).toEqual(['not_found']);
  });

  it('counts shared, newer-won, over-budget and failed items across runs', () => {
    const asked = [skill('explain'), skill('review'), skill('gone'), skill('big')];
    const second = {
      items: [{ ok: true, kind: 'skill', name: 'big', size: 9, files: 1, exec: 0 }],
      accepted: { 'cap.skill.big': false },
      refused: { 'cap.skill.big': 'over_cap' },
    };
    expect(sharedOutcome(asked, [reply, second])).toEqual({
      shared: 1,
      overBudget: ['big'],
      newerWon: 1,
      failed: 1,
    });
  });

  it('reads a malformed answer as unreadable', () => {
    expect(readBatchResults({ items: [{ ok: true, kind: 'mcp', name: 'x' }] })).toBeNull();
    expect(readBatchResults({})).toBeNull();
  });
});

describe('sizes', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [10 * 1024, '10 KB'],
    [1536 * 1024, '1.5 MB'],
  ])('%i bytes read %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});
