import { describe, expect, it } from 'vitest';
import {
  quilletBadge,
  readQuilletProjects,
  readWorkspaceQuillet,
  RefreshThrottle,
} from './quillet';

const NOW = Date.UTC(2026, 5, 1, 12);
const URL = 'https://quillet.example/b/notes';

describe('the board badge', () => {
  it.each<[string, Record<string, unknown>, string, string, boolean, string?]>([
    [
      'ok without counts',
      { status: 'ok' },
      'Quillet: reading',
      'Reading the board from Quillet',
      true,
    ],
    [
      'ok with one count only',
      { status: 'ok', unassigned: 3 },
      'Quillet: reading',
      'Reading the board from Quillet',
      true,
    ],
    [
      'ok with counts',
      { status: 'ok', unassigned: 3, mine: 1 },
      '3 unassigned · 1 mine',
      'Open the notes board in Quillet',
      false,
      'Open Quillet board notes: 3 unassigned, 1 mine',
    ],
    [
      'failed with counts',
      { status: 'failed', unassigned: 3, mine: 1, checked_at: NOW / 1000 - 7200 },
      '3 unassigned · 1 mine',
      'Could not refresh from Quillet; last checked 2 hours ago',
      true,
      'Open Quillet board notes: 3 unassigned, 1 mine. Could not refresh from Quillet; last checked 2 hours ago',
    ],
    [
      'failed without counts or check',
      { status: 'failed' },
      'Quillet unavailable',
      'Could not refresh from Quillet',
      true,
    ],
    [
      'signed out',
      { status: 'signed_out', unassigned: 1, mine: 1 },
      'Quillet: sign in',
      'Sign in to Quillet in Settings > Tools',
      true,
    ],
    [
      'expired',
      { status: 'expired' },
      'Quillet: sign in',
      'The Quillet sign-in expired. Sign in again in Settings > Tools',
      true,
    ],
    [
      'not found',
      { status: 'not_found' },
      'Quillet project not found',
      'No Quillet project called "notes"',
      true,
    ],
    [
      'an unknown status',
      { status: 'rate_limited', unassigned: 2, mine: 0 },
      'Quillet unavailable',
      'Open the notes board in Quillet',
      true,
    ],
  ])('%s', (_, fields, text, title, muted, label = text) => {
    const block = readWorkspaceQuillet({ project: 'notes', board_url: URL, ...fields });
    expect(block).not.toBeNull();
    expect(quilletBadge(block!, NOW)).toEqual({ text, title, label, muted, href: URL });
  });

  it.each([
    ['http', 'http://quillet.example/b/notes'],
    ['script', 'javascript:alert(1)'],
    ['not an address', 'notes'],
    ['not text', 7],
  ])('a %s board address opens nothing', (_, url) => {
    const block = readWorkspaceQuillet({ project: 'notes', board_url: url, status: 'ok' });
    expect(quilletBadge(block!, NOW).href).toBeNull();
  });

  it.each([null, {}, { project: '' }, { project: 3, status: 'ok' }])('%j is no block', (v) => {
    expect(readWorkspaceQuillet(v)).toBeNull();
  });

  it('drops counts that are not whole and cleans the slug', () => {
    expect(
      readWorkspaceQuillet({ project: 'no\u202etes', status: 'ok', unassigned: -1, mine: 1.5 }),
    ).toEqual({ project: 'notes', status: 'ok' });
  });
});

it('reads projects, dropping malformed and repeated ones', () => {
  expect(
    readQuilletProjects({
      projects: [
        { slug: 'notes', name: 'Notes' },
        { slug: 'notes', name: 'Again' },
        { slug: 'x' },
        { slug: 'ops', name: '' },
        'junk',
      ],
    }),
  ).toEqual([
    { slug: 'notes', name: 'Notes' },
    { slug: 'ops', name: 'ops' },
  ]);
  expect(readQuilletProjects(null)).toEqual([]);
});

it('the refresh throttle lets one ask per window and starts afresh for a new key', () => {
  const t = new RefreshThrottle(15_000);
  expect([t.take('a', 0), t.take('a', 5_000), t.take('a', 14_999)]).toEqual([true, false, false]);
  expect(t.take('b', 15_000 - 1)).toBe(true);
  expect(t.take('a', 15_000)).toBe(true);
  expect(t.take('a', 29_999)).toBe(false);
  expect(t.take('a', 30_000)).toBe(true);
});
