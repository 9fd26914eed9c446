import { act, renderHook } from '@testing-library/react';
import type { Mock } from 'vitest';
import type { Tab } from '../core/types/machineState';
import { inboxPane, inboxTab } from '../testing/inboxTabs';

type Send = (type: string, params: Record<string, unknown>) => Promise<unknown>;
import { useSessionAttention } from './attention';

const pane = inboxPane;
const tab = inboxTab;

function press(init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', {
    key: 'S',
    ctrlKey: true,
    shiftKey: true,
    bubbles: true,
    cancelable: true,
    ...init,
  });
  act(() => {
    document.body.dispatchEvent(event);
  });
  return event;
}

describe('useSessionAttention', () => {
  let hasFocus: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
  });
  afterEach(() => hasFocus.mockRestore());

  function mount(
    initial: Tab,
    request: Mock<Send> | null = vi.fn<Send>(() => Promise.resolve({})),
  ) {
    const quiet = vi.fn((type: string, params: Record<string, unknown>) =>
      Promise.resolve({ type, params }),
    );
    const view = renderHook(
      ({ t, visible }: { t: Tab; visible: boolean }) =>
        useSessionAttention(t, request, 'm1', visible, vi.fn(), quiet),
      { initialProps: { t: initial, visible: true } },
    );
    return { view, quiet, request };
  }

  it('visits each session once when it comes on screen, and a failed exit that appears later', async () => {
    const { view, quiet } = mount(tab('a', pane('p1')));
    view.rerender({ t: tab('a', pane('p1')), visible: true });
    expect(quiet.mock.calls).toEqual([['pane.settle', { pane_id: 'p1' }]]);
    view.rerender({ t: tab('a', pane('p1', { status: 'exited', exit_code: 3 })), visible: true });
    expect(quiet.mock.calls.at(-1)).toEqual(['pane.settle', { pane_id: 'p1' }]);
    expect(quiet).toHaveBeenCalledTimes(2);
    view.rerender({ t: tab('b', pane('p2')), visible: true });
    expect(quiet.mock.calls.at(-1)).toEqual(['pane.settle', { pane_id: 'p2' }]);
    // Hidden and shown again: a fresh visit.
    view.rerender({ t: tab('b', pane('p2')), visible: false });
    view.rerender({ t: tab('b', pane('p2')), visible: true });
    expect(quiet).toHaveBeenCalledTimes(4);
  });

  it('a failed exit that came while the window was away waits for the person', () => {
    const { view, quiet } = mount(tab('a', pane('p1')));
    hasFocus.mockReturnValue(false);
    view.rerender({ t: tab('a', pane('p1', { status: 'exited', exit_code: 3 })), visible: true });
    expect(quiet).toHaveBeenCalledTimes(1);
    hasFocus.mockReturnValue(true);
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(quiet).toHaveBeenCalledTimes(2);
  });

  it('the settle shortcut settles, unsettles, and leaves a session waiting for the person', () => {
    const { view, request } = mount(tab('a', pane('p1')));
    expect(press().defaultPrevented).toBe(true);
    expect(request?.mock.calls).toEqual([['pane.settle', { pane_id: 'p1', settled: true }]]);
    view.rerender({ t: tab('a', pane('p1', { settled: true })), visible: true });
    press();
    expect(request?.mock.calls.at(-1)).toEqual(['pane.settle', { pane_id: 'p1', settled: false }]);
    view.rerender({
      t: tab('a', pane('p1', { agent: { vendor: 'claude', turn: 'awaiting_permission' } })),
      visible: true,
    });
    press();
    press({ repeat: true });
    expect(request).toHaveBeenCalledTimes(2);
  });

  it('leaves the shortcut to an open dialog, and does nothing without a request', () => {
    const { request, view } = mount(tab('a', pane('p1')));
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    document.body.append(dialog);
    expect(press().defaultPrevented).toBe(false);
    dialog.remove();
    expect(request).not.toHaveBeenCalled();
    view.unmount();
    const quiet = mount(tab('b', pane('p2')), null);
    expect(press().defaultPrevented).toBe(false);
    expect(quiet.quiet).not.toHaveBeenCalled();
  });
});
