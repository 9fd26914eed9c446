import { act, fireEvent, renderHook } from '@testing-library/react';
import { installFakeShell, removeFakeShell } from '../../platform/fakeShell';
import { preferences, writePreferences } from '../../settings/preferences';
import { useAppShortcuts } from './appShortcuts';

afterEach(() => {
  removeFakeShell();
  writePreferences({ ...preferences(), developerTools: true });
});

const press = (init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => {
    document.body.dispatchEvent(event);
  });
  return event;
};

describe('useAppShortcuts', () => {
  it('F12 and mod+Shift+I toggle developer tools once per press, only with the preference on and a shell', async () => {
    const shell = installFakeShell();
    renderHook(() => useAppShortcuts());
    const toggles = () => shell.calls.filter((c) => c.command === 'toggle_devtools').length;
    // The listener runs in the capture phase, before one on the target stops the key.
    const stopper = (e: Event) => e.stopPropagation();
    document.body.addEventListener('keydown', stopper);
    await act(async () => {
      expect(press({ key: 'F12' }).defaultPrevented).toBe(true);
    });
    await act(async () => void press({ key: 'I', ctrlKey: true, shiftKey: true }));
    await act(async () => void press({ key: 'F12', repeat: true }));
    expect(toggles()).toBe(2);
    // Already handled elsewhere: left alone.
    const handled = new KeyboardEvent('keydown', { key: 'F12', bubbles: true, cancelable: true });
    handled.preventDefault();
    await act(async () => void document.body.dispatchEvent(handled));
    expect(toggles()).toBe(2);

    writePreferences({ ...preferences(), developerTools: false });
    await act(async () => {
      expect(press({ key: 'F12' }).defaultPrevented).toBe(false);
    });
    expect(toggles()).toBe(2);
    document.body.removeEventListener('keydown', stopper);
  });

  it('leaves F12 alone without a shell, and the palette and settings chords when nothing is mounted for them', () => {
    const { result } = renderHook(() => useAppShortcuts());
    expect(press({ key: 'F12' }).defaultPrevented).toBe(false);
    expect(press({ key: 'k', ctrlKey: true }).defaultPrevented).toBe(false);
    expect(press({ key: ',', metaKey: true }).defaultPrevented).toBe(false);
    expect(result.current.paletteOpen).toBe(false);
  });

  it('opens the palette and toggles settings when they are mounted', () => {
    const toggled: number[] = [];
    const { result } = renderHook(() =>
      useAppShortcuts({ palette: true, onToggleSettings: () => toggled.push(1) }),
    );
    expect(press({ key: 'K', metaKey: true }).defaultPrevented).toBe(true);
    expect(result.current.paletteOpen).toBe(true);
    act(() => result.current.setPaletteOpen(false));
    expect(press({ key: ',', ctrlKey: true }).defaultPrevented).toBe(true);
    press({ key: ',', ctrlKey: true, repeat: true });
    expect(toggled).toEqual([1]);
    // Shift is exact: mod+Shift+K is not the palette.
    fireEvent.keyDown(document.body, { key: 'K', ctrlKey: true, shiftKey: true });
    expect(result.current.paletteOpen).toBe(false);
  });
});
