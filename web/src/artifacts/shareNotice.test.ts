import { afterEach, describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import type { ArtifactItem } from './artifactTypes';
import { testArtifact } from './catalogTestkit';
import {
  keyShareChanges,
  loadNoticed,
  NOTICED_KEY,
  quotedTitle,
  saveNoticed,
  shareNoticeWords,
  sharedMarkText,
  unshareFailureTitle,
} from './shareNotice';

const END = Date.UTC(2026, 11, 1, 15);
const art = (n: number, patch: Partial<ArtifactItem> = {}) =>
  testArtifact(n, { updated_at: 1, ...patch });
const key = (n: number, patch: Partial<ArtifactItem> = {}) =>
  art(n, { shared: true, shared_by: { kind: 'key' }, ...patch });
const unasked = (n: number) => key(n, { shared_by: { kind: 'key', unasked: true } });
const ids = (items: ArtifactItem[]) => items.map((i) => Number(i.id.slice(4)));

describe('key share news', () => {
  it.each([
    [
      'a first list: only unvouched shares and hinted ones',
      null,
      [key(1), unasked(2), key(3)],
      [3],
      [2, 3],
    ],
    [
      'a first list: an unknown actor is unvouched',
      null,
      [art(1, { shared: true, shared_by: { kind: 'unknown' } })],
      [],
      [1],
    ],
    [
      'a first list ignores web shares even when hinted',
      null,
      [art(1, { shared: true, shared_by: { kind: 'web' } })],
      [1],
      [],
    ],
    ['a later list: an unchanged share is not news', [key(1)], [key(1)], [], []],
    ['a later list: a new key share', [key(1)], [key(1), key(2)], [], [2]],
    [
      'a later list: a share that became a key share',
      [art(1, { shared: true, shared_by: { kind: 'web' } })],
      [key(1)],
      [],
      [1],
    ],
    [
      'a later list: a renewal moves the end',
      [key(1, { share_expires_at: 5 })],
      [key(1, { share_expires_at: 9 })],
      [],
      [1],
    ],
  ])('%s', (_what, prev, next, hinted, news) => {
    const hints = new Set(hinted.map((n) => art(n).id));
    expect(ids(keyShareChanges(prev, next, hints))).toEqual(news);
  });
});

describe('quoted titles', () => {
  it.each([
    ['a right-to-left override', 'Invoice\u202E.exe', '"Invoice.exe"'],
    ['a double quote and line breaks', 'say "hi"\n now', '"say hi now"'],
    ['81 code points', `${'é'.repeat(80)}x`, `"${'é'.repeat(79)}…"`],
    ['80 code points', 'a'.repeat(80), `"${'a'.repeat(80)}"`],
    ['nothing left', '\u202E"', art(1).id],
  ])('quotes %s', (_what, title, quoted) => {
    expect(quotedTitle(art(1, { title }))).toBe(quoted);
  });
});

describe('notice words', () => {
  it.each([
    [
      'an unasked key share',
      key(1, { shared_by: { kind: 'key', unasked: true, machine: 'box' }, share_expires_at: END }),
      'Unasked share with box\'s key: "Page 1"',
      'Anyone with the link can open it, until 1 Dec 2026. Unshare it if you did not do this.',
      "Shared with this machine's key without an approval in Tarvo, until 1 Dec 2026",
    ],
    [
      'an unknown actor',
      art(1, { shared: true, shared_by: { kind: 'unknown' } }),
      'Shared on the web, and Tarvo could not tell by whom: "Page 1"',
      'Anyone with the link can open it. Unshare it if you did not do this.',
      'Shared on the web, by whom unknown',
    ],
    [
      'an approved key share',
      key(1, { shared_by: { kind: 'key', machine: 'box' } }),
      '"Page 1" is shared on the web',
      'By an agent on box. Anyone with the link can open it.',
      'Shared on the web by an agent on box',
    ],
    [
      'a key share without a machine',
      key(1, { share_expires_at: END }),
      '"Page 1" is shared on the web',
      "By an agent with this machine's key, until 1 Dec 2026. Anyone with the link can open it.",
      'Shared on the web by an agent on this machine, until 1 Dec 2026',
    ],
  ])('words %s', (_what, item, title, detail, mark) => {
    expect(shareNoticeWords(item)).toMatchObject({ title, detail });
    expect(sharedMarkText(item)).toBe(mark);
  });

  it('marks a web share with its end after a space', () => {
    const item = art(1, { shared: true, shared_by: { kind: 'web' }, share_expires_at: END });
    expect(sharedMarkText(item)).toBe('Shared on the web until 1 Dec 2026');
  });

  it.each([
    [
      'an unknown outcome',
      new ControlError('unavailable', 'x', { reason: 'outcome_unknown' }),
      'Tarvo could not tell whether "Page 1" was unshared',
    ],
    [
      'another unavailable',
      new ControlError('unavailable', 'x', { reason: 'down' }),
      '"Page 1" could not be unshared',
    ],
    ['a plain failure', new Error('no'), '"Page 1" could not be unshared'],
  ])('titles an unshare failure: %s', (_what, error, title) => {
    expect(unshareFailureTitle(error, art(1))).toBe(title);
  });
});

describe('the noticed set', () => {
  afterEach(() => localStorage.clear());

  it('keeps the last 200 and reads a broken value as nothing', () => {
    saveNoticed(new Set(Array.from({ length: 205 }, (_, i) => `k${i}`)));
    const back = loadNoticed();
    expect(back.size).toBe(200);
    expect(back.has('k4')).toBe(false);
    expect(back.has('k204')).toBe(true);
    localStorage.setItem(NOTICED_KEY, '{oops');
    expect(loadNoticed().size).toBe(0);
  });
});
