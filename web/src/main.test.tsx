import { act } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installFakeShell, removeFakeShell, type FakeShell } from './platform/fakeShell';

// The start-up module with a stand-in app: what is checked is when it is drawn.
const mounted = vi.hoisted(() => ({ count: 0 }));
vi.mock('./App', async () => {
  const { useEffect } = await import('react');
  return {
    App: () => {
      useEffect(() => {
        mounted.count += 1;
        return () => {
          mounted.count -= 1;
        };
      }, []);
      return <p data-testid="app">drawn</p>;
    },
  };
});

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

let shell: FakeShell;
beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  document.body.innerHTML = '<div id="root"></div>';
  shell = installFakeShell();
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = '';
});

const drawn = () => document.querySelector('[data-testid="app"]') !== null;

// The first import of the page's modules is slow on a busy machine, hence the long limit.
it.each<['answers' | 'fails']>([['answers'], ['fails']])(
  'draws the app only once the developer-tools sync has settled: the shell %s',
  async (how) => {
    let settle: () => void = () => {};
    shell.answer.set(
      'set_devtools_enabled',
      () =>
        new Promise<void>((resolve, reject) => {
          settle = how === 'answers' ? resolve : () => reject(new Error('no inspector'));
        }),
    );
    let started: Promise<unknown> = Promise.resolve();
    // Everything React scheduled inside the act is flushed before it ends.
    await act(async () => {
      started = import('./main');
      await vi.waitFor(
        () => expect(shell.calls.map((c) => c.command)).toContain('set_devtools_enabled'),
        { timeout: 25_000 },
      );
    });
    expect(drawn()).toBe(false);
    await act(async () => {
      settle();
      await started;
    });
    expect(drawn()).toBe(true);
    // The module instances main itself loaded.
    const { diagnostics } = await import('./core/diagnostics');
    expect(diagnostics().some((i) => i.category === 'devtools' && i.code === 'sync_failed')).toBe(
      how === 'fails',
    );
  },
  30_000,
);

it('stops with "missing #root" when the page has no root element', async () => {
  document.body.innerHTML = '';
  await expect(import('./main')).rejects.toThrow('missing #root');
}, 30_000);

it('takes the earlier app down when the entry is evaluated again in the same document', async () => {
  shell.answer.set('set_devtools_enabled', () => Promise.resolve());
  await act(async () => {
    await import('./main');
  });
  expect(mounted.count).toBe(1);
  // A second copy of the entry draws into a fresh root, as a page booted again does.
  vi.resetModules();
  document
    .getElementById('root')
    ?.replaceWith(Object.assign(document.createElement('div'), { id: 'root' }));
  await act(async () => {
    await import('./main');
  });
  expect(mounted.count).toBe(1);
  expect(drawn()).toBe(true);
}, 30_000);
