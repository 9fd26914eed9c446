import { act, render } from '@testing-library/react';
import {
  type Appearance,
  applyAppearance,
  defaultAppearance,
  effectiveThemeId,
  prefersDarkScheme,
  readAppearance,
  storeAppearance,
  watchOsScheme,
} from './appearance';
import { useAppearance } from './useAppearance';
import { reloadPreferences } from '../settings/preferences';
import { THEME_PACKS } from './packs';
import { CUSTOM_PACK_STORAGE_KEY } from './themeStore';

type Scheme = 'dark' | 'light' | 'none';

/** A controllable system colour scheme behind window.matchMedia. */
function fakeScheme(initial: Scheme) {
  let scheme = initial;
  const listeners = new Set<() => void>();
  window.matchMedia = (query: string) =>
    ({
      media: query,
      get matches() {
        return query.includes(`prefers-color-scheme: ${scheme}`);
      },
      addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
    }) as unknown as MediaQueryList;
  return {
    set(next: Scheme) {
      scheme = next;
      for (const listener of [...listeners]) listener();
    },
    listenerCount: () => listeners.size,
  };
}

const record = (patch: Partial<Appearance>): Appearance => ({ ...defaultAppearance, ...patch });

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('style');
});

describe('the effective pack', () => {
  it.each<[string, boolean, boolean, string]>([
    ['rose-pine', true, false, 'light'],
    ['rose-pine', true, true, 'rose-pine'],
    ['light', true, true, 'nocturne'],
    ['light', false, true, 'light'],
    ['light', false, false, 'light'],
    ['nocturne', false, false, 'nocturne'],
  ])('theme %s, Follow OS %s, system dark %s gives %s', (themeId, followOs, dark, expected) => {
    expect(effectiveThemeId(record({ themeId, followOs }), dark)).toBe(expected);
  });

  it('reads a system with no stated preference, or no media queries, as dark', () => {
    fakeScheme('none');
    expect(prefersDarkScheme()).toBe(true);
    fakeScheme('light');
    expect(prefersDarkScheme()).toBe(false);
    // @ts-expect-error: a page without media-query support
    window.matchMedia = undefined;
    expect(prefersDarkScheme()).toBe(true);
  });
});

describe('reading and storing', () => {
  it.each<[Record<string, string>, Partial<Appearance>]>([
    [{}, defaultAppearance],
    [
      { 'tarvo.density': 'compact', 'tarvo.paragraphSpacing': 'wide' },
      { density: 'airy', paragraphSpacing: 'normal' },
    ],
    [
      { 'tarvo.density': 'dense', 'tarvo.paragraphSpacing': 'roomy' },
      { density: 'dense', paragraphSpacing: 'roomy' },
    ],
    [{ 'tarvo.theme': 'solarized' }, { themeId: 'nocturne' }],
    [{ 'tarvo.theme': 'custom' }, { themeId: 'nocturne' }],
    [
      {
        'tarvo.glass': 'off',
        'tarvo.monoAssistant': 'on',
        'tarvo.spellCheck': 'yes',
        'tarvo.followOs': 'on',
      },
      { glass: false, monoAssistant: true, spellCheck: false, followOs: true },
    ],
  ])('%o reads as %o', (stored, expected) => {
    for (const [key, text] of Object.entries(stored)) localStorage.setItem(key, text);
    expect(readAppearance()).toMatchObject(expected);
  });

  it('stores all seven keys and reads them back', () => {
    const chosen = record({
      themeId: 'rose-pine',
      density: 'dense',
      glass: false,
      spellCheck: true,
      paragraphSpacing: 'tight',
      followOs: true,
    });
    storeAppearance(chosen);
    expect(localStorage.getItem('tarvo.glass')).toBe('off');
    expect(localStorage.getItem('tarvo.followOs')).toBe('on');
    expect(readAppearance()).toEqual(chosen);
  });
});

describe('applying', () => {
  it.each<[boolean, string, string]>([
    [false, '100%', '0px'],
    [true, '52%', '24px'],
  ])('glass %s with airy density: panel alpha %s, large blur %s', (glass, alpha, blur) => {
    const root = document.createElement('div');
    applyAppearance(record({ glass }), root);
    expect(root.style.getPropertyValue('--glass-panel-alpha')).toBe(alpha);
    expect(root.style.getPropertyValue('--glass-blur-lg')).toBe(blur);
  });

  it('stamps the seven attributes', () => {
    fakeScheme('light');
    const root = document.createElement('div');
    applyAppearance(
      record({ themeId: 'rose-pine', followOs: true, density: 'dense', monoAssistant: true }),
      root,
    );
    expect({ ...root.dataset }).toEqual({
      appearance: 'light',
      theme: 'light',
      density: 'dense',
      glass: 'on',
      monoAssistant: 'on',
      spellCheck: 'off',
      paragraphSpacing: 'normal',
    });
  });

  it('treats a stored import that would not compile as absent, so the default pack applies', () => {
    localStorage.setItem('tarvo.theme', 'custom');
    const broken = structuredClone(THEME_PACKS[0]) as unknown as {
      colors: { accent: { primary: string } };
    };
    broken.colors.accent.primary = 'rgb(145, 132, 217)';
    localStorage.setItem(CUSTOM_PACK_STORAGE_KEY, JSON.stringify({ ...broken, id: 'custom' }));
    const root = document.createElement('div');
    const compiled = applyAppearance(readAppearance(), root);
    expect(compiled.id).toBe('nocturne');
    expect(root.style.getPropertyValue('--ramp-accent-100')).toBe('#f5f4ff');
  });
});

describe('Follow OS', () => {
  it('stores what another device changed, not the record held before, on a scheme flip', () => {
    const system = fakeScheme('dark');
    storeAppearance(record({ themeId: 'rose-pine', followOs: true, density: 'airy' }));
    const view = render(<Probe />);
    // Adopted values land in storage and the preferences are re-read.
    localStorage.setItem('tarvo.density', 'dense');
    act(() => {
      reloadPreferences();
    });
    act(() => system.set('light'));
    expect(localStorage.getItem('tarvo.density')).toBe('dense');
    view.unmount();
  });

  function Probe() {
    useAppearance();
    return null;
  }

  it('re-applies the held record on a scheme flip, and only while it is on', () => {
    const system = fakeScheme('dark');
    storeAppearance(record({ themeId: 'rose-pine', followOs: true }));
    const root = document.documentElement;
    applyAppearance(readAppearance(), root);
    const view = render(<Probe />);
    expect(root.dataset.theme).toBe('rose-pine');
    act(() => system.set('light'));
    expect(root.dataset.theme).toBe('light');
    expect(root.style.getPropertyValue('--color-surface-base')).toBe('#faf4ed');
    act(() => system.set('dark'));
    expect(root.dataset.theme).toBe('rose-pine');
    expect(localStorage.getItem('tarvo.theme')).toBe('rose-pine');
    view.unmount();
    expect(system.listenerCount()).toBe(0);
  });

  it('sets up no listener while off, and its stop function removes it', () => {
    const system = fakeScheme('dark');
    render(<Probe />);
    expect(system.listenerCount()).toBe(0);
    const seen: boolean[] = [];
    const stop = watchOsScheme((dark) => seen.push(dark));
    system.set('light');
    stop();
    system.set('dark');
    expect(seen).toEqual([false]);
  });
});
