import { describe, expect, it } from 'vitest';
import * as words from './fleetWords';

const NOW = 10 * 86_400_000;
const MIN = 60_000;

describe('fleet words', () => {
  it.each([
    ['needs the machine scope on home to join', 'Needs the machine scope on home to join'],
    ['home is behind: not connected', 'home is behind: not connected'],
    ['update box to use this', 'Update box to use this'],
    ['the folder is gone on box', 'The folder is gone on box'],
    ['updated lately', 'updated lately'],
  ])('asLine(%j) is %j', (phrase, line) => {
    expect(words.asLine(phrase)).toBe(line);
  });

  it('sentences end once', () => {
    expect(words.asSentence('not on box yet')).toBe('Not on box yet.');
    expect(words.asSentence('Add it with Add a machine.')).toBe('Add it with Add a machine.');
    expect(words.asSentence('why?')).toBe('why?');
  });

  it.each([
    [words.notConnected('home', undefined, NOW), 'home is not connected'],
    [
      words.notConnected('home', NOW + 30_000, NOW),
      'home is not connected (last connected just now)',
    ],
    [
      words.notConnected('home', NOW - 5 * MIN, NOW),
      'home is not connected (last connected 5 minutes ago)',
    ],
    [words.lastCarried(NOW - 86_400_000, NOW), 'last carried 1 day ago'],
    [
      words.notConnectedAll([{ name: 'a' }, { name: 'b' }, { name: 'c', lastConnectedAt: 1 }], NOW),
      'a, b and c are not connected',
    ],
    [
      words.notConnectedAll([{ name: 'a', lastConnectedAt: NOW - 2 * 3_600_000 }], NOW),
      'a is not connected (last connected 2 hours ago)',
    ],
    [words.inSyncAll([]), ''],
    [words.inSyncAll(['a']), 'a is in sync.'],
    [words.inSyncAll(['a', 'b', 'c']), 'a, b and c are in sync.'],
    [
      words.needsScopeToAdd(['a', 'b', 'c'], 'machine'),
      'needs the machine scope on a, b or c to add it',
    ],
    [
      words.fleetHeadLine('Empire', 2, 1, 2),
      'Empire · 2 fleet machines, 1 not added on this device · 2 machines outside the fleet',
    ],
    [words.fleetHeadLine('Empire', 1, 0, 0), 'Empire · 1 fleet machine'],
    [words.defaultsSummary(1, 0), '1 default'],
    [words.defaultsSummary(3, 2), '3 defaults · 2 overridden on a machine'],
    [words.folderGone('box', '/src/x'), 'the folder /src/x is gone on box'],
    [words.askedFrom(undefined, NOW - MIN, NOW), 'Asked 1 minute ago.'],
    [words.askedFrom('laptop', NOW, NOW), 'Asked from laptop just now.'],
    [
      words.forgetBody('box', { inFleet: false, thisComputer: true }),
      "This device stops listing it and closes its connection. This computer's own daemon keeps running its sessions and keeps its settings.",
    ],
  ])('%j', (got, want) => {
    expect(got).toBe(want);
  });

  it.each([
    [{ state: 'in_sync' }, 'In sync'],
    [{ state: 'too_old' }, 'update box to join the fleet'],
    [{ state: 'behind', reason: 'not_connected' }, 'box is behind: not connected'],
    [
      { state: 'behind', reason: 'lacks_scope', scope: 'workspace' },
      'box is behind: needs the workspace scope on box',
    ],
    [{ state: 'behind', reason: 'refused', message: 'no room' }, 'box is behind: no room'],
    [{ state: 'behind', reason: 'moved' }, 'box is behind: still catching up'],
    [{ state: 'behind', reason: 'unverified' }, 'box is behind: not confirmed yet'],
  ] as const)('memberStateLine %j', (state, line) => {
    expect(words.memberStateLine('box', state)).toBe(line);
  });
});
