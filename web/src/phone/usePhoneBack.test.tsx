import { act, renderHook } from '@testing-library/react';
import { vi } from 'vitest';
import type { BackState } from './back';
import { usePhoneBack } from './usePhoneBack';

/** The host as the Android activity offers it: presses go to the newest live handler. */
function fakeHost(answer: 'now' | 'later' = 'now') {
  const live: (() => void)[] = [];
  const late: (() => void)[] = [];
  const host = {
    register: vi.fn((onBack: () => void) => {
      const registration = { remove: () => void live.splice(live.indexOf(onBack), 1) };
      live.push(onBack);
      if (answer === 'now') return registration;
      return new Promise((resolve) => late.push(() => resolve(registration)));
    }),
  };
  return {
    scope: { __tarvoBackButton: host },
    live,
    settle: () => act(async () => late.splice(0).forEach((go) => go())),
    press: () => act(() => live.at(-1)?.()),
  };
}

const home: BackState = { layerOpen: false, otherScreen: false, sessionOpen: false };

describe('the back button', () => {
  it('is held only while there is a step, and each press takes the step of the moment', () => {
    const host = fakeHost();
    const actions = { leaveScreen: vi.fn(), leaveSession: vi.fn() };
    const escapes = vi.fn();
    document.addEventListener('keydown', (e) => e.key === 'Escape' && escapes());
    const { rerender } = renderHook(
      (state: BackState) => usePhoneBack(state, actions, host.scope),
      {
        initialProps: home,
      },
    );
    expect(host.live).toHaveLength(0);

    rerender({ ...home, sessionOpen: true, layerOpen: true });
    expect(host.live).toHaveLength(1);
    host.press();
    expect(escapes).toHaveBeenCalledTimes(1);
    expect(actions.leaveSession).not.toHaveBeenCalled();

    // The same registration serves the next step.
    rerender({ ...home, sessionOpen: true });
    expect(host.live).toHaveLength(1);
    host.press();
    expect(actions.leaveSession).toHaveBeenCalledTimes(1);

    rerender({ ...home, otherScreen: true });
    host.press();
    expect(actions.leaveScreen).toHaveBeenCalledTimes(1);

    rerender(home);
    expect(host.live).toHaveLength(0);
  });

  it('removes a registration that lands after it stopped being wanted, and holds none during a scan', async () => {
    const host = fakeHost('later');
    const actions = { leaveScreen: vi.fn(), leaveSession: vi.fn() };
    const { rerender } = renderHook(
      (state: BackState & { scanLive?: boolean }) => usePhoneBack(state, actions, host.scope),
      { initialProps: { ...home, sessionOpen: true } as BackState & { scanLive?: boolean } },
    );
    rerender(home);
    await host.settle();
    expect(host.live).toHaveLength(0);

    rerender({ ...home, sessionOpen: true, scanLive: true });
    await host.settle();
    expect(host.live).toHaveLength(0);
  });

  it('does nothing where the page has no back host', () => {
    const actions = { leaveScreen: vi.fn(), leaveSession: vi.fn() };
    expect(() =>
      renderHook(() => usePhoneBack({ ...home, sessionOpen: true }, actions, {})),
    ).not.toThrow();
  });
});
