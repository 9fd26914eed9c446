import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Pane, Trees } from '../core/types/machineState';
import { createElement, type ReactNode } from 'react';
import { useConfirmedValue } from '../hooks/useConfirmedValue';
import { LinkDispatchContext, useDispatchLink } from '../hooks/useDispatchLink';
import { attentionBadgeCount, resetAttentionForTests, setAttentionBadge } from './attention';
import { holdOnClipboard, type ClipboardAccess } from './clipboardHold';
import { installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';
import {
  NATIVE_RESUME_EVENT,
  RELOAD_STORAGE_KEY,
  noteReload,
  recentReloads,
  reloadLoopDetected,
  watchAppLifecycle,
} from './lifecycle';
import {
  ARTIFACT_WEB_HOST,
  SESSION_BARE,
  artifactUrl,
  dispatchLink,
  openExternal,
  parseSessionHref,
  type LinkDispatchDeps,
} from './links';

const ID = 'art_' + '0123456789abcdef'.repeat(2);

describe('link dispatch', () => {
  function deps(held: boolean, withSession = true) {
    const seen: string[] = [];
    const d: LinkDispatchDeps = {
      isHeld: () => held,
      openArtifact: (id) => seen.push(`artifact ${id}`),
      openExternal: (href) => seen.push(`web ${href}`),
      ...(withSession ? { openSession: (id: string) => seen.push(`session ${id}`) } : {}),
    };
    return { d, seen };
  }
  beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it.each<[string, string, boolean, boolean, string, string[]]>([
    ['held artifact', artifactUrl(ID), true, false, 'artifact', [`artifact ${ID}`]],
    [
      'held artifact with the web modifier',
      artifactUrl(ID),
      true,
      true,
      'web',
      [`web ${artifactUrl(ID)}`],
    ],
    [
      'artifact not held',
      ` ${artifactUrl(ID)}/ `,
      false,
      false,
      'web',
      [`web ${artifactUrl(ID)}/`],
    ],
    [
      'capitalised host is the same host',
      `https://${ARTIFACT_WEB_HOST.toUpperCase()}/artifact/${ID}`,
      true,
      false,
      'artifact',
      [`artifact ${ID}`],
    ],
    [
      'a port is a look-alike',
      `https://${ARTIFACT_WEB_HOST}:8443/artifact/${ID}`,
      true,
      false,
      'web',
      [`web https://${ARTIFACT_WEB_HOST}:8443/artifact/${ID}`],
    ],
    [
      'a user name is a look-alike',
      `https://u@${ARTIFACT_WEB_HOST}/artifact/${ID}`,
      true,
      false,
      'web',
      [`web https://u@${ARTIFACT_WEB_HOST}/artifact/${ID}`],
    ],
    [
      'upper-case hex is a look-alike',
      `https://${ARTIFACT_WEB_HOST}/artifact/${ID.toUpperCase()}`,
      true,
      false,
      'web',
      [`web https://${ARTIFACT_WEB_HOST}/artifact/${ID.toUpperCase()}`],
    ],
    [
      'an extra segment is a look-alike',
      `${artifactUrl(ID)}/x`,
      true,
      false,
      'web',
      [`web ${artifactUrl(ID)}/x`],
    ],
    [
      'plain http is only a web link',
      `http://${ARTIFACT_WEB_HOST}/artifact/${ID}`,
      true,
      false,
      'web',
      [`web http://${ARTIFACT_WEB_HOST}/artifact/${ID}`],
    ],
    ['a session link', 'tarvo://session/abc_1', true, false, 'session', ['session abc_1']],
    [
      'a web link is normalised',
      'HTTPS://Example.com',
      false,
      false,
      'web',
      ['web https://example.com/'],
    ],
    ['javascript is refused', 'javascript:alert(1)', false, false, 'refused', []],
    ['file is refused', 'file:///etc/passwd', false, false, 'refused', []],
  ])('%s', (_name, href, held, web, answer, seen) => {
    const d = deps(held);
    expect(dispatchLink(href, d.d, { web })).toBe(answer);
    expect(d.seen).toEqual(seen);
  });

  it('refuses session links without a way to open them', () => {
    const d = deps(false, false);
    expect(dispatchLink('tarvo://session/abc', d.d)).toBe('refused');
    expect(d.seen).toEqual([]);
  });

  it('finds session links in running text', () => {
    const text = `see tarvo://session/run-1. and tarvo://session/${'a'.repeat(65)}`;
    expect([...text.matchAll(SESSION_BARE)].map((m) => m[1])).toEqual(['run-1']);
  });

  it.each<[string, string | null]>([
    ['tarvo://session/run_1-a', 'run_1-a'],
    [' tarvo://session/run ', 'run'],
    ['tarvo://session/run.', null],
    ['see tarvo://session/run', null],
    [`tarvo://session/${'a'.repeat(64)}`, 'a'.repeat(64)],
    [`tarvo://session/${'a'.repeat(65)}`, null],
    ['tarvo://session/', null],
  ])('the session link %j is session %j', (href, id) => {
    expect(parseSessionHref(href)).toBe(id);
  });

  it('never throws to the view when an opener throws or rejects', async () => {
    const rejected = vi.fn(() => Promise.reject(new Error('artifacts.open refused')));
    const d: LinkDispatchDeps = {
      isHeld: () => true,
      openArtifact: rejected,
      openSession: () => {
        throw new Error('no such session');
      },
      openExternal: () => {
        throw new Error('no opener');
      },
    };
    expect(dispatchLink(artifactUrl(ID), d)).toBe('artifact');
    expect(dispatchLink('tarvo://session/s1', d)).toBe('session');
    expect(dispatchLink('https://example.com', d)).toBe('web');
    const throwingHeld = {
      ...d,
      isHeld: () => {
        throw new Error('x');
      },
    };
    expect(dispatchLink(artifactUrl(ID), throwingHeld)).toBe('web');
    await Promise.resolve();
    expect(rejected).toHaveBeenCalledWith(ID);
    expect(console.warn).toHaveBeenCalledWith('the link could not be opened');
  });

  it('takes its surroundings from the nearest dispatch context', () => {
    const d = deps(true);
    const wrapper = ({ children }: { children: ReactNode }) =>
      createElement(LinkDispatchContext.Provider, { value: d.d }, children);
    const inside = renderHook(() => useDispatchLink(), { wrapper }).result.current;
    expect(inside(artifactUrl(ID))).toBe('artifact');
    expect(inside(artifactUrl(ID), { web: true })).toBe('web');
    expect(inside('tarvo://session/s1')).toBe('session');
    expect(d.seen).toEqual([`artifact ${ID}`, `web ${artifactUrl(ID)}`, 'session s1']);

    const shell = installFakeShell();
    const outside = renderHook(() => useDispatchLink()).result.current;
    expect(outside(artifactUrl(ID))).toBe('web');
    expect(outside('tarvo://session/s1')).toBe('refused');
    expect(shell.calls).toEqual([
      { command: 'plugin:opener|open_url', args: { url: artifactUrl(ID) } },
    ]);
    removeFakeShell();
  });

  it('opens only web links through the shell, in their normalised form', async () => {
    const shell = installFakeShell();
    await openExternal('javascript:alert(1)');
    await openExternal('file:///etc');
    await openExternal('https://Example.com/a b');
    expect(shell.calls).toEqual([
      { command: 'plugin:opener|open_url', args: { url: 'https://example.com/a%20b' } },
    ]);
    removeFakeShell();
  });

  it('answers whether the link opened: a refused link or a failed open is false', async () => {
    const shell = installFakeShell();
    expect(await openExternal('https://example.com/')).toBe(true);
    expect(await openExternal('javascript:alert(1)')).toBe(false);
    shell.answer.set('plugin:opener|open_url', () => {
      throw new Error('no browser');
    });
    expect(await openExternal('https://example.com/')).toBe(false);
    removeFakeShell();
  });
});

describe('clipboard hold', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function board(initial = '') {
    let text: string | null = initial;
    let writes = 0;
    const failWriteAt = { n: -1 };
    const access: ClipboardAccess = {
      writeText: async (t) => {
        writes += 1;
        if (writes === failWriteAt.n) return false;
        text = t;
        return true;
      },
      readText: async () => text,
    };
    return { access, set: (t: string) => (text = t), get: () => text, failWriteAt };
  }

  it('clears its own value when the time is up', async () => {
    const b = board();
    const hold = holdOnClipboard('secret', 30, b.access, 1000);
    expect(hold.until).toBe(31_000);
    await vi.advanceTimersByTimeAsync(30_000);
    await expect(hold.done).resolves.toBe('cleared');
    expect(b.get()).toBe('');
  });

  it('keeps what the person copied meanwhile', async () => {
    const b = board();
    const hold = holdOnClipboard('secret', 30, b.access);
    await vi.advanceTimersByTimeAsync(10_000);
    b.set('mine');
    await vi.advanceTimersByTimeAsync(20_000);
    await expect(hold.done).resolves.toBe('kept');
    expect(b.get()).toBe('mine');
  });

  it('fails at once when the first write fails, and a cancel keeps the value', async () => {
    const failing = board();
    failing.failWriteAt.n = 1;
    await expect(holdOnClipboard('secret', 30, failing.access).done).resolves.toBe('failed');
    const b = board();
    const hold = holdOnClipboard('secret', 30, b.access);
    await vi.advanceTimersByTimeAsync(0);
    hold.cancel();
    await vi.advanceTimersByTimeAsync(60_000);
    await expect(hold.done).resolves.toBe('kept');
    expect(b.get()).toBe('secret');
  });
});

describe('attention badge', () => {
  let shell: FakeShell;
  beforeEach(() => {
    resetAttentionForTests();
    shell = installFakeShell();
  });
  afterEach(removeFakeShell);

  const waiting = (id: string, over: Partial<Pane> = {}): Pane => ({
    id,
    kind: 'agent',
    title: '',
    status: 'running',
    agent: { vendor: 'claude', turn: 'awaiting_permission' },
    ...over,
  });

  it('counts waiting tabs once over every machine, never a settled one', () => {
    const trees: Trees = {
      m1: [
        {
          id: 'w',
          name: 'W',
          cwd: '/',
          tabs: [
            { id: 't1', name: 'a', panes: [waiting('a'), waiting('b')] },
            { id: 't2', name: 'b', panes: [waiting('c', { settled: true })] },
            {
              id: 't3',
              name: 'c',
              panes: [{ id: 'd', kind: 'terminal', title: '', status: 'exited', exit_code: 0 }],
            },
            // Only a session whose every pane is settled is settled.
            {
              id: 't4',
              name: 'd',
              panes: [
                waiting('e', { settled: true }),
                { id: 'f', kind: 'terminal', title: '', status: 'running', settled: false },
              ],
            },
          ],
        },
      ],
      m2: [
        { id: 'w', name: 'W', cwd: '/', tabs: [{ id: 't1', name: 'a', panes: [waiting('a')] }] },
      ],
    };
    expect(attentionBadgeCount(trees)).toBe(3);
  });

  it('sends a changed whole count once, and never a first zero', async () => {
    expect(await setAttentionBadge(0)).toBe(false);
    expect(await setAttentionBadge(3)).toBe(true);
    expect(await setAttentionBadge(3)).toBe(false);
    expect(await setAttentionBadge(2.7)).toBe(true);
    expect(await setAttentionBadge(-4)).toBe(true);
    expect(shell.calls.map((c) => c.args)).toEqual([{ count: 3 }, { count: 2 }, { count: 0 }]);
  });

  it('reads a refusal as not shown', async () => {
    shell.answer.set('set_attention_badge', () => Promise.reject('no launcher'));
    expect(await setAttentionBadge(1)).toBe(false);
    shell.answer.delete('set_attention_badge');
    expect(await setAttentionBadge(1)).toBe(true);
  });
});

describe('reload guard', () => {
  afterEach(() => sessionStorage.clear());

  it('counts reloads of the last minute', () => {
    noteReload(1000);
    expect(reloadLoopDetected(1000)).toBe(false);
    noteReload(2000);
    expect(reloadLoopDetected(2000)).toBe(true);
    expect(recentReloads(61_500)).toEqual([2000]);
  });

  it.each([
    ['garbled', '{not json'],
    ['not a list', '{"a":1}'],
    ['future and bad times', '[99999999, "5", null]'],
  ])('%s storage reads as no reloads', (_name, raw) => {
    sessionStorage.setItem(RELOAD_STORAGE_KEY, raw);
    expect(recentReloads(5000)).toEqual([]);
  });
});

describe('app lifecycle', () => {
  function setVisibility(state: 'hidden' | 'visible') {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  }

  it('resumes once per return, and the native signal takes over', () => {
    let now = 0;
    const resumes: number[] = [];
    const stop = watchAppLifecycle({ onResume: (ms) => resumes.push(ms) }, () => now);
    setVisibility('hidden');
    now = 12_000;
    setVisibility('visible');
    window.dispatchEvent(new CustomEvent(NATIVE_RESUME_EVENT, { detail: { hiddenMs: 'soon' } }));
    window.dispatchEvent(new CustomEvent(NATIVE_RESUME_EVENT, { detail: { hiddenMs: 500 } }));
    setVisibility('hidden');
    setVisibility('visible');
    stop();
    window.dispatchEvent(new CustomEvent(NATIVE_RESUME_EVENT, { detail: { hiddenMs: 7 } }));
    expect(resumes).toEqual([12_000, 500]);
  });
});

describe('confirmed value', () => {
  it('refuses two different entries until either box is edited', () => {
    const { result } = renderHook(() => useConfirmedValue(true));
    act(() => {
      result.current.setValue('abc');
      result.current.setAgain('abd');
    });
    let taken: string | null = 'x';
    act(() => void (taken = result.current.take()));
    expect(taken).toBeNull();
    expect(result.current.mismatch).toBe(true);
    act(() => result.current.setAgain('abc'));
    expect(result.current.mismatch).toBe(false);
    act(() => void (taken = result.current.take()));
    expect(taken).toBe('abc');
    expect([result.current.value, result.current.again, result.current.empty]).toEqual([
      '',
      '',
      true,
    ]);
  });
});
