// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  filterResumeRows,
  mergeResumeRows,
  readAgentSessions,
  relativeDay,
  turnsLabel,
} from './resumeCatalog';

const at = (y: number, m: number, d: number, h = 12, min = 0) =>
  new Date(y, m - 1, d, h, min).getTime();

describe('relativeDay', () => {
  const now = at(2026, 12, 16, 0, 30);
  it.each([
    [at(2026, 12, 16, 0, 5), 'today'],
    [at(2026, 12, 17, 9), 'today'],
    // Less than 24 hours back, but before local midnight.
    [at(2026, 12, 15, 23, 50), 'yesterday'],
    [at(2026, 12, 15, 0, 0), 'yesterday'],
    [at(2026, 12, 10), 'Thu'],
    [at(2026, 12, 9), '9 Dec'],
    [at(2025, 12, 9), '9 Dec 2025'],
  ])('%s reads %j', (moment, words) => {
    expect(relativeDay(moment, now)).toBe(words);
  });
});

describe('reading the saved conversations', () => {
  it('keeps the first 30 readable rows, drops malformed ones and cuts titles', () => {
    const good = (i: number) => ({
      session_id: `s${i}`,
      updated_at: 1000 + i,
      title: 'x'.repeat(130),
    });
    const reply = {
      sessions: [
        { session_id: '', updated_at: 5 },
        { session_id: 'zero', updated_at: 0 },
        { session_id: 'badprofile', updated_at: 5, profile_id: '' },
        { session_id: 'badbranch', updated_at: 5, worktree_branch: 'a..b' },
        'junk',
        ...Array.from({ length: 31 }, (_, i) => good(i)),
      ],
      truncated: 'yes',
    };
    const answer = readAgentSessions(reply);
    expect(answer.sessions).toHaveLength(30);
    expect(answer.sessions[0]).toEqual({
      sessionId: 's0',
      updatedAt: 1000,
      title: 'x'.repeat(120),
    });
    expect(answer.truncated).toBe(false);
    expect(readAgentSessions({ sessions: [], truncated: true }).truncated).toBe(true);
    expect(readAgentSessions(null)).toEqual({ sessions: [], truncated: false });
  });
});

describe('mergeResumeRows', () => {
  const now = at(2026, 12, 16);
  it('dates catalog rows newest first, then lists exited panes the catalog never named', () => {
    const rows = mergeResumeRows({
      exited: [
        { sessionId: 'a', title: 'Pane A', when: 'exited', tokens: 900 },
        { sessionId: 'gone', title: 'Only a pane', when: 'exited', costUsd: 0.1 },
      ],
      catalog: [
        { sessionId: 'old', updatedAt: at(2026, 12, 1), turns: 2 },
        {
          sessionId: 'a',
          updatedAt: at(2026, 12, 16, 9),
          tokens: 50,
          costUsd: 2,
          title: 'Catalog A',
        },
        {
          sessionId: 'busy',
          updatedAt: at(2026, 12, 15),
          paneId: 'p_run',
          capabilities: ['delete_saved'],
        },
        { sessionId: 'unseen', updatedAt: at(2026, 12, 14), paneId: 'p_elsewhere' },
        { sessionId: 'free', updatedAt: at(2026, 12, 13), capabilities: ['delete_saved'] },
      ],
      panes: new Map([['p_run', 'running']]),
      now,
    });
    expect(rows.map((r) => [r.sessionId, r.title, r.when, r.running])).toEqual([
      ['a', 'Pane A', 'today', false],
      ['busy', 'Session from 15 Dec', 'yesterday', true],
      ['unseen', 'Session from 14 Dec', 'Mon', false],
      ['free', 'Session from 13 Dec', 'Sun', false],
      ['old', 'Session from 1 Dec', '1 Dec', false],
      ['gone', 'Only a pane', 'exited', false],
    ]);
    // The pane's tokens, and with them its (absent) cost: never one from each side.
    expect(rows[0]).toMatchObject({ tokens: 900 });
    expect(rows[0]).not.toHaveProperty('costUsd');
    expect(rows.find((r) => r.sessionId === 'busy')?.canDelete).toBeUndefined();
    expect(rows.find((r) => r.sessionId === 'free')?.canDelete).toBe(true);
  });

  it('filters by title or id and labels turns', () => {
    const rows = mergeResumeRows({
      exited: [],
      catalog: [
        { sessionId: 'abc-1', updatedAt: 2, title: 'Login page' },
        { sessionId: 'xyz-2', updatedAt: 1, title: 'Notes' },
      ],
      panes: new Map(),
      now: 3,
    });
    expect(filterResumeRows(rows, ' LOGIN ').map((r) => r.sessionId)).toEqual(['abc-1']);
    expect(filterResumeRows(rows, 'xyz').map((r) => r.sessionId)).toEqual(['xyz-2']);
    expect(filterResumeRows(rows, ' ')).toHaveLength(2);
    expect([turnsLabel(undefined), turnsLabel(0), turnsLabel(1), turnsLabel(4)]).toEqual([
      undefined,
      undefined,
      '1 turn',
      '4 turns',
    ]);
  });
});
