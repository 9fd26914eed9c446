import { describe, expect, it, vi } from 'vitest';
import {
  SIGN_IN_CHECK_MS,
  SIGN_IN_UNSEEN_LIMIT_MS,
  createSignInWatch,
  signInArgv,
  signInCleanup,
  signInPhase,
  signInView,
  type WatchedPane,
} from './claudeSignIn';

const cli = (resolved: unknown, auth?: unknown) => ({
  claude: { command: { missing: false, resolved }, ...(auth === undefined ? {} : { auth }) },
  codex: { command: { missing: false, resolved: '/opt/codex' }, auth: { signed_in: false } },
});

describe('sign-in command and view', () => {
  it('runs the CLI resolved on the machine, and offers sign-in only when it can', () => {
    expect(signInArgv(cli('/usr/bin/claude'))).toEqual(['/usr/bin/claude', 'auth', 'login']);
    expect(signInArgv(cli('/usr/bin/claude'), 'codex')).toEqual([
      '/opt/codex',
      'login',
      '--device-auth',
    ]);
    expect(signInArgv(cli(undefined))).toBeNull();
    expect(signInArgv(cli('')), 'a redacted path').toBeNull();
    expect(signInArgv(cli('/usr/bin/claude'), 'gemini')).toBeNull();

    const cases: [unknown, { profiled?: boolean }, string, boolean][] = [
      [cli('/usr/bin/claude', { signed_in: false }), {}, 'signed_out', true],
      [cli(undefined, { signed_in: false }), {}, 'signed_out', false],
      [cli('/usr/bin/claude', { signed_in: true, method: 'oauth' }), {}, 'signed_in', false],
      [cli('/usr/bin/claude'), {}, 'unknown', false],
      [cli('/usr/bin/claude', { signed_in: 'no' }), {}, 'unknown', false],
      [cli('/usr/bin/claude', { signed_in: false }), { profiled: true }, 'unknown', false],
      [null, {}, 'unknown', false],
    ];
    for (const [catalog, options, status, canSignIn] of cases) {
      const view = signInView(catalog as never, options);
      expect([view.status, view.canSignIn], JSON.stringify([catalog, options])).toEqual([
        status,
        canSignIn,
      ]);
    }
    expect(signInView(cli('/c', { signed_in: true, method: 'oauth' })).method).toBe('oauth');
  });

  it('names the phase from the login, the pane and when it went', () => {
    const now = 100_000;
    const cases: [Parameters<typeof signInPhase>[0], string][] = [
      [{ signedIn: true, pane: { status: 'running' }, goneAt: null, now }, 'signed_in'],
      [{ signedIn: false, pane: null, goneAt: null, now }, 'opening'],
      [{ signedIn: false, pane: { status: 'running' }, goneAt: null, now }, 'waiting'],
      [{ signedIn: false, pane: { status: 'exited' }, goneAt: null, now }, 'failed'],
      [{ signedIn: false, pane: null, goneAt: now - SIGN_IN_CHECK_MS + 1, now }, 'checking'],
      [{ signedIn: false, pane: null, goneAt: now - SIGN_IN_CHECK_MS, now }, 'ended'],
      // A pane named but never seen is given up on at once, with nothing to check.
      [{ signedIn: false, pane: null, goneAt: now, now, seen: false }, 'ended'],
      [{ signedIn: false, pane: null, goneAt: null, now, seen: false }, 'opening'],
      [{ signedIn: true, pane: null, goneAt: now, now, seen: false }, 'signed_in'],
    ];
    for (const [input, phase] of cases)
      expect(signInPhase(input), JSON.stringify(input)).toBe(phase);
  });
});

describe('the sign-in watch', () => {
  const panes = (entries: [string, WatchedPane][]) => new Map(entries);

  it('finishes a removed pane with its tab, asks the machine once per vendor, and keeps a running one', () => {
    const resolve = vi.fn();
    const watch = createSignInWatch(resolve);
    const origin = { workspaceId: 'w1', tabId: 't_work' };
    watch.add('m1', 'p1', { vendor: 'claude', origin, now: 0 });
    watch.add('m1', 'p2', { vendor: 'claude', now: 0 });
    watch.add('m2', 'p1', { vendor: 'claude', now: 0 });

    // The state can arrive before the reply; a running pane stays and its tab is kept.
    expect(
      watch.observe(
        'm1',
        panes([
          ['p1', { status: 'running', tabId: 't_sign' }],
          ['p2', { status: 'running', tabId: 't2' }],
        ]),
        10,
      ),
    ).toEqual([]);
    expect(resolve).not.toHaveBeenCalled();

    // p1 went (a clean exit removes the pane, keeping its tab); p2 exited and stays to be read.
    const done = watch.observe('m1', panes([['p2', { status: 'exited', tabId: 't2' }]]), 20);
    expect(done).toEqual([
      { vendor: 'claude', paneId: 'p1', tabId: 't_sign', origin, ended: 'removed' },
      { vendor: 'claude', paneId: 'p2', tabId: 't2', ended: 'exited' },
    ]);
    expect(resolve.mock.calls).toEqual([['m1', 'claude']]);
    // Another machine's entry with the same pane id was never judged.
    expect(watch.watching('m2', 'p1')).toBe(true);
    expect([watch.watchingOn('m1'), watch.watchingOn('m2')]).toEqual([false, true]);
    expect(watch.observe('m1', panes([]), 30)).toEqual([]);
  });

  it('gives up on a pane that never reached the tree without asking the machine', () => {
    const resolve = vi.fn();
    const watch = createSignInWatch(resolve);
    watch.add('m1', 'p1', { vendor: 'codex', now: 1000 });
    expect(watch.observe('m1', panes([]), 1000 + SIGN_IN_UNSEEN_LIMIT_MS)).toEqual([]);
    expect(watch.watching('m1', 'p1')).toBe(true);
    expect(watch.observe('m1', panes([]), 1001 + SIGN_IN_UNSEEN_LIMIT_MS)).toEqual([]);
    expect(watch.watching('m1', 'p1')).toBe(false);
    expect(resolve).not.toHaveBeenCalled();
  });
});

describe('tidying a finished sign-in', () => {
  const workspaces = [
    {
      id: 'w_sys',
      tabs: [
        { id: 't_sign', panes: [] },
        { id: 't_kept', panes: [{ id: 'p_mine' }] },
      ],
    },
    { id: 'w1', tabs: [{ id: 't_work', panes: [{ id: 'p_agent' }] }] },
  ];
  const origin = { workspaceId: 'w1', tabId: 't_work' };

  it('deletes only an empty tab a clean sign-in left, and goes back to the session it came from', () => {
    const removed = {
      vendor: 'claude',
      paneId: 'p1',
      tabId: 't_sign',
      origin,
      ended: 'removed' as const,
    };
    expect(signInCleanup(workspaces, removed, 't_sign')).toEqual({
      deleteTab: 't_sign',
      backTo: origin,
    });
    expect(signInCleanup(workspaces, removed, 't_other')).toEqual({
      deleteTab: 't_sign',
      backTo: null,
    });
    const goneOrigin = { ...removed, origin: { workspaceId: 'w1', tabId: 't_gone' } };
    expect(signInCleanup(workspaces, goneOrigin, 't_sign')).toEqual({
      deleteTab: 't_sign',
      backTo: null,
    });
    expect(
      signInCleanup(workspaces, { ...removed, tabId: 't_kept' }, null),
      'the person added a pane',
    ).toBeNull();
    expect(signInCleanup(workspaces, { ...removed, tabId: 't_missing' }, null)).toBeNull();
    expect(
      signInCleanup(workspaces, { ...removed, ended: 'exited' }, null),
      'a failure stays',
    ).toBeNull();
    const noTab = { vendor: 'claude', paneId: 'p1', origin, ended: 'removed' as const };
    expect(signInCleanup(workspaces, noTab, null)).toBeNull();
  });
});
