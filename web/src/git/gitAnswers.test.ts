import { describe, expect, it } from 'vitest';
import { readFileDiff, readGitChanges, readGitLog, shownPath } from './gitAnswers';

describe('the git answers', () => {
  it('keeps at most 500 files a list and marks the answer cut', () => {
    const files = Array.from({ length: 600 }, (_, i) => ({ path: `f${i}`, status: 'modified' }));
    const changes = readGitChanges({ staged: files, unstaged: [], untracked: [], totals: {} });
    expect(changes?.staged).toHaveLength(500);
    expect(changes?.truncated).toBe(true);
  });

  it('keeps at most 2,000 diff lines across hunks, whatever was sent', () => {
    const hunk = (n: number) => ({
      header: '@@',
      old_start: 1,
      new_start: 1,
      lines: Array.from({ length: n }, (_, i) => ({ kind: 'add', new: i + 1, text: `l${i}` })),
    });
    const diff = readFileDiff({ path: 'big', hunks: [hunk(1500), hunk(1500), hunk(3)] });
    expect(diff?.hunks.reduce((n, h) => n + h.lines.length, 0)).toBe(2000);
    expect(diff?.truncated).toBe(true);
  });

  it('draws invisible marks in paths and diff lines, and cleans names others wrote', () => {
    expect(shownPath('src/\u202Eevil.txt')).toBe('src/⟨U+202E⟩evil.txt');
    const diff = readFileDiff({
      path: 'a',
      hunks: [{ header: '@@', lines: [{ kind: 'add', text: 'x\u200By' }] }],
    });
    expect(diff?.hunks[0]?.lines[0]?.text).toBe('x⟨U+200B⟩y');
    const log = readGitLog({
      commits: [
        {
          hash: 'h1',
          parents: ['h0', 3],
          subject: 'fix\u202E it\n now',
          author: 'ann\u0007',
          author_time: 5,
          refs: [{ kind: 'tag', name: 'v1\u200D' }, { kind: 'odd', name: 'main' }, { name: 7 }],
        },
        { hash: '' },
      ],
      head: 'h1',
      next_cursor: 'c1',
    });
    expect(log).toEqual({
      commits: [
        {
          hash: 'h1',
          parents: ['h0'],
          subject: 'fix it now',
          author: 'ann',
          author_time: 5,
          refs: [
            { kind: 'tag', name: 'v1' },
            { kind: 'branch', name: 'main' },
          ],
        },
      ],
      head: 'h1',
      next_cursor: 'c1',
    });
  });
});
