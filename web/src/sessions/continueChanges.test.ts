import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import {
  changesErrorLine,
  changesState,
  countsLine,
  defaultWipBranch,
  hasUncommitted,
  moreFilesLine,
  parseChanges,
  remoteBranch,
  remoteChoiceLabel,
  resolveBranch,
  shownPaths,
  staysLine,
  wipBranchProblem,
  type SourceChanges,
} from './continueChanges';

const changes = (over: Partial<SourceChanges> = {}): SourceChanges => ({
  changed: ['src/a.ts'],
  untracked: [],
  stays: [],
  truncated: false,
  ...over,
});

describe('parseChanges', () => {
  it('keeps only what the answer promises', () => {
    expect(
      parseChanges({
        branch: 'main',
        upstream: '',
        changed: ['a.ts', 3, '', null, 'b.ts'],
        untracked: 'c.ts',
        stays: [{ path: 'x' }, '.env.local'],
        truncated: 'yes',
        total: { changed: 7.9, untracked: 0 },
      }),
    ).toEqual({
      branch: 'main',
      changed: ['a.ts', 'b.ts'],
      untracked: [],
      stays: ['.env.local'],
      truncated: false,
      total: { changed: 7, untracked: 0 },
    });
  });

  it.each([
    ['a negative total', { changed: -1, untracked: 2 }],
    ['a total that is no number', { changed: '3', untracked: 2 }],
    ['an endless total', { changed: Infinity, untracked: 2 }],
    ['one count missing', { changed: 3 }],
  ])('drops the totals with %s', (_, total) => {
    expect(parseChanges({ changed: ['a'], total })?.total).toBeUndefined();
  });

  it.each([
    ['not an object', 'clean'],
    ['a list', [['a']]],
    ['three empty lists', { branch: 'main', changed: [], untracked: [], stays: [] }],
    ['lists of no text', { changed: [1], untracked: [null], stays: [{}] }],
  ])('tells nothing for %s', (_, reply) => {
    expect(parseChanges(reply)).toBeNull();
  });
});

describe('changesState', () => {
  it.each([
    [
      'an unsupported request lets Continue go on without the section',
      {
        ok: false as const,
        error: new ControlError('bad_request', 'unknown request type "pane.changes"'),
      },
      { kind: 'unsupported' },
    ],
    [
      'a timeout keeps Continue off with its reason',
      { ok: false as const, error: new ControlError('timeout', 'no answer in 30 s') },
      { kind: 'error', message: 'no answer in 30 s' },
    ],
    ['a clean tree tells nothing', { ok: true as const, reply: { changed: [] } }, { kind: 'none' }],
  ])('%s', (_, outcome, state) => {
    expect(changesState(outcome)).toEqual(state);
  });

  it('words the failure', () => {
    expect(changesErrorLine('no answer in 30 s')).toBe(
      'Could not check for uncommitted work: no answer in 30 s',
    );
  });
});

describe('the lines', () => {
  it.each([
    [changes({ changed: ['a', 'b'], untracked: ['c'] }), '2 changed · 1 untracked'],
    [changes({ changed: [], untracked: ['c'] }), '1 untracked'],
    [changes({ total: { changed: 40, untracked: 0 } }), '40 changed'],
  ])('countsLine %#', (c, line) => {
    expect(countsLine(c)).toBe(line);
  });

  it.each([
    [
      'totals above the lists',
      changes({ total: { changed: 10, untracked: 2 } }),
      '11 more files than shown here are not listed.',
    ],
    [
      'cut lists without totals',
      changes({ truncated: true }),
      'There are more files than shown here.',
    ],
    ['everything listed', changes(), null],
  ])('moreFilesLine: %s', (_, c, line) => {
    expect(moreFilesLine(c)).toBe(line);
  });

  it('draws at most 500 paths, made fit to show, and counts the rest', () => {
    const many = changes({
      changed: Array.from({ length: 400 }, (_, i) => `c${i}\u202e.ts`),
      untracked: Array.from({ length: 200 }, (_, i) => `u${i}`),
    });
    const shown = shownPaths(many);
    expect(shown).toHaveLength(500);
    expect(shown[0]).toBe('c0.ts');
    expect(shown[499]).toBe('u99');
    expect(moreFilesLine(many)).toBe('100 more files than shown here are not listed.');
  });

  it.each([
    [['.env'], 'Stays on office: .env'],
    [['a', 'b', 'c', 'd', 'e'], 'Stays on office: a, b, c and 2 more'],
    [[], null],
  ])('staysLine %#', (stays, line) => {
    expect(staysLine(changes({ stays }), 'office')).toBe(line);
  });

  it('only ignored files that stay are no uncommitted work: no choice, nothing pushed', () => {
    const stays = changes({ changed: [], stays: ['build.cache'] });
    expect(hasUncommitted(stays)).toBe(false);
    expect(resolveBranch(stays, 'push', 'wip/x')).toBeUndefined();
  });
});

describe('defaultWipBranch', () => {
  it.each([
    ['Fix: login / SSO', 'wip/fix-login-sso'],
    ['?!... --', 'wip/session-p_abcdef'],
    ['Überprüfung der Logik', 'wip/überprüfung-der-logik'],
    [`${'a'.repeat(39)} b`, `wip/${'a'.repeat(39)}`],
  ])('%j gives %s', (name, branch) => {
    expect(defaultWipBranch(name, 'p_abcdef123456')).toBe(branch);
  });
});

describe('wipBranchProblem', () => {
  it.each([
    ['wip/', 'The branch name starts with wip/ and names the work.'],
    ['feature/x', 'The branch name starts with wip/ and names the work.'],
    [`wip/${'a'.repeat(197)}`, 'The branch name is at most 200 characters.'],
    ['wip/my work', 'The branch name has no spaces.'],
    ['wip/a:b', 'The branch name cannot contain control characters or any of ~ ^ : ? * [ \\.'],
    ['wip/a\\b', 'The branch name cannot contain control characters or any of ~ ^ : ? * [ \\.'],
    ['wip/a\u0001b', 'The branch name cannot contain control characters or any of ~ ^ : ? * [ \\.'],
    ['wip/a..b', 'The branch name cannot contain .. or @{ or //.'],
    ['wip/a@{1}', 'The branch name cannot contain .. or @{ or //.'],
    ['wip/x.lock', 'The branch name cannot end with /, . or .lock.'],
    ['wip/x/', 'The branch name cannot end with /, . or .lock.'],
    [`wip/${'a'.repeat(196)}`, null],
    ['wip/fix-login-sso', null],
  ])('%j', (name, problem) => {
    expect(wipBranchProblem(name)).toBe(problem);
  });
});

describe('the branch the other machine checks out', () => {
  it.each([
    [
      'everything after the first slash',
      { upstream: 'origin/feature/login', branch: 'login' },
      'feature/login',
    ],
    ['the current branch without an upstream', { branch: 'login' }, 'login'],
    ['an upstream starting with a slash, whole', { upstream: '/odd' }, '/odd'],
    ['an upstream without a remote, whole', { upstream: 'main' }, 'main'],
    ['nothing on a detached HEAD', {}, undefined],
  ])('%s', (_, over, branch) => {
    expect(remoteBranch(changes(over))).toBe(branch);
  });

  it.each([
    [{ upstream: 'origin/main', branch: 'main' }, 'Continue from origin/main as it is'],
    [{ branch: 'main' }, 'Continue from main as it is'],
    [{}, 'Continue from the remote as it is'],
  ])('the remote choice names %j', (over, label) => {
    expect(remoteChoiceLabel(changes(over))).toBe(label);
  });

  it.each([
    ['no changes read', null, 'push', undefined],
    ['the pushed branch when pushing', changes({ upstream: 'origin/main' }), 'push', 'wip/x'],
    ['the remote branch otherwise', changes({ upstream: 'origin/main' }), 'remote', 'main'],
  ] as const)('resolveBranch: %s', (_, c, choice, branch) => {
    expect(resolveBranch(c, choice, 'wip/x')).toBe(branch);
  });
});
