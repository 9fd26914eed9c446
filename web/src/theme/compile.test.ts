import { DENSITY_PACKS, densityById } from './density';
import {
  compileTheme,
  missingDensityPaths,
  missingTokenPaths,
  packKeyPaths,
  applyTheme,
} from './compile';
import { contrastRatio, hexToOklch, oklchRamp, oklchToHex } from './colour';
import { THEME_PACKS, type ThemePack, defaultPack } from './packs';
import {
  CUSTOM_PACK_STORAGE_KEY,
  REQUIRED_PACK_KEYS,
  packById,
  parseThemePack,
  readCustomPack,
  themePacks,
  validateThemePack,
  writeCustomPack,
} from './themeStore';

const [nocturne, rosePine, dawn] = THEME_PACKS as [ThemePack, ThemePack, ThemePack];

function ramp(compiled: { vars: Record<string, string> }, name: string): string[] {
  return ['100', '200', '300', '400', '500', '600', '700', '800', '900'].map(
    (step) => compiled.vars[`--ramp-${name}-${step}`] ?? '',
  );
}

/** A deep copy of a pack with one dotted path set (or removed when `value` is undefined). */
function withPath(pack: unknown, path: string, value: unknown): Record<string, unknown> {
  const copy = structuredClone(pack) as Record<string, unknown>;
  const keys = path.split('.');
  let at = copy;
  for (const key of keys.slice(0, -1)) at = at[key] as Record<string, unknown>;
  const last = keys[keys.length - 1] ?? '';
  if (value === undefined) delete at[last];
  else at[last] = value;
  return copy;
}

beforeEach(() => localStorage.clear());

describe('colour ramps', () => {
  it.each(['airy', 'dense'] as const)(
    'Nocturne with %s density gives the measured ramps',
    (density) => {
      const compiled = compileTheme(nocturne, DENSITY_PACKS[density]);
      expect(ramp(compiled, 'accent')).toEqual([
        '#f5f4ff',
        '#e7e5fe',
        '#d3cefd',
        '#b6abfc',
        '#978ae0',
        '#7a6cbf',
        '#5d5294',
        '#423a6a',
        '#2b2741',
      ]);
      const neutral = ramp(compiled, 'neutral');
      expect([neutral[0], neutral[8]]).toEqual(['#f5f5f7', '#2b2b2f']);
    },
  );

  it('the light pack ramp darkens towards step 100, keeping each dark step’s contrast', () => {
    const accent = ramp(compileTheme(dawn, DENSITY_PACKS.airy), 'accent');
    expect(accent[0]).toBe('#19181c');
    expect(accent[8]).toBe('#e3daed');
    const darkAccent = oklchRamp(dawn.colors.accent.primary);
    // Within the rounding of one channel step, each light step matches its dark counterpart's contrast.
    accent.forEach((hex, i) => {
      const target = contrastRatio(Object.values(darkAccent)[i] ?? '', '#161826');
      expect(contrastRatio(hex, '#faf4ed')).toBeCloseTo(target, 0);
    });
  });

  it('a light pack on a dark base keeps the dark scale', () => {
    const ground = { appearance: 'light' as const, surfaceBase: '#303030' };
    expect(oklchRamp('#9184d9', undefined, ground)).toEqual(oklchRamp('#9184d9'));
  });

  it.each(['rgb(1, 2, 3)', '#fff', '#12345678', 'red'])('refuses %s as a ramp base', (value) => {
    expect(() => oklchRamp(value)).toThrow(`expected an opaque #rrggbb colour, got ${value}`);
  });

  it('round-trips through OKLCH', () => {
    for (const hex of ['#000000', '#ffffff', '#9184d9', '#161826', '#ff6900']) {
      const { l, c, h } = hexToOklch(hex);
      expect(oklchToHex(l, c, h)).toBe(hex);
    }
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5);
  });
});

describe('compiling', () => {
  it('names properties in kebab case and takes the metrics of the density pack', () => {
    const dense = compileTheme(nocturne, DENSITY_PACKS.dense);
    expect(dense.vars['--glass-blur-lg']).toBe('0px');
    expect(dense.vars['--layout-feed-max-width']).toBe('none');
    expect(dense.vars['--color-surface-tool-row']).toBe('#1d1f2e');
    expect(dense.vars['--term-bright-black']).toBe('#595d6c');
    expect(dense.vars['--term-cursor-accent']).toBe('#161826');
    expect(dense.vars['--motion-duration-slow']).toBe('3s');
    expect(dense.vars['--opacity-frozen']).toBe('0.55');
    expect(dense.vars['--chart-1']).toBe('#3987e5');
    expect(dense.density).toBe('dense');
    expect(Object.keys(dense.xterm)).toHaveLength(21);
  });

  it('writes the brand colours by appearance', () => {
    expect(compileTheme(rosePine, DENSITY_PACKS.airy).vars['--color-vendor-claude']).toBe(
      '#d97757',
    );
    const light = compileTheme(dawn, DENSITY_PACKS.airy).vars;
    expect(light['--color-vendor-claude']).toBe('#c15f3c');
    expect(light['--color-priority-urgent-bg']).toBe('#ffe2e2');
    expect(light['--color-qr-ground']).toBe('#ffffff');
  });

  it('gives a pack without panel types its secondary accent', () => {
    const pack = withPath(nocturne, 'colors.panelType', undefined) as unknown as ThemePack;
    expect(compileTheme(pack, DENSITY_PACKS.airy).vars['--color-type-card']).toBe(
      nocturne.colors.accent.secondary,
    );
  });

  it('writes the same property set for every pack and density', () => {
    const names = (p: ThemePack, d: 'airy' | 'dense') =>
      Object.keys(compileTheme(p, DENSITY_PACKS[d]).vars);
    const reference = names(nocturne, 'airy');
    for (const pack of THEME_PACKS)
      for (const d of ['airy', 'dense'] as const) expect(names(pack, d)).toEqual(reference);
    expect(reference.some((name) => name.includes('undefined'))).toBe(false);
  });

  it('has complete shipped inputs', () => {
    for (const pack of THEME_PACKS) expect(missingTokenPaths(pack)).toEqual([]);
    for (const pack of Object.values(DENSITY_PACKS)) expect(missingDensityPaths(pack)).toEqual([]);
    expect(Object.keys(DENSITY_PACKS.airy.layout)).toHaveLength(66);
  });

  it('stamps the root with the airy compile of a pack', () => {
    const root = document.createElement('div');
    applyTheme(rosePine, root);
    expect(root.dataset).toMatchObject({ appearance: 'dark', theme: 'rose-pine', density: 'airy' });
    expect(root.style.getPropertyValue('--color-surface-base')).toBe('#191724');
    expect(root.style.getPropertyValue('--space-md')).toBe('8px');
  });

  it.each<[unknown]>([['Dense'], [''], [null], [undefined]])('densityById(%o) is airy', (value) => {
    expect(densityById(value)).toBe('airy');
  });
});

describe('imported packs', () => {
  it('requires the 70 leaves of the default pack', () => {
    expect(REQUIRED_PACK_KEYS).toHaveLength(70);
    expect(REQUIRED_PACK_KEYS).toEqual(packKeyPaths(defaultPack).filter((p) => p !== 'id'));
  });

  it.each<[string, unknown, string[]]>([
    [
      'an appearance other than dark or light',
      withPath(nocturne, 'appearance', 'dim'),
      ['appearance'],
    ],
    ['a blank large shadow', withPath(nocturne, 'shadow.lg', '  '), ['shadow.lg']],
    ['a number where a text belongs', withPath(nocturne, 'colors.chart.1', 1), ['colors.chart.1']],
    [
      'an accent in rgb()',
      withPath(nocturne, 'colors.accent.primary', 'rgb(145, 132, 217)'),
      ['colors.accent.primary'],
    ],
    [
      'a text colour with alpha',
      withPath(nocturne, 'colors.text.primary', '#e9e9edcc'),
      ['colors.text.primary'],
    ],
    [
      'a light pack whose base is a name',
      withPath(dawn, 'colors.surface.base', 'ivory'),
      ['colors.surface.base'],
    ],
  ])('refuses %s', (_name, value, missing) => {
    expect(validateThemePack(value)).toEqual({ missing });
  });

  it('accepts any CSS syntax where no ramp reads it', () => {
    const pack = withPath(nocturne, 'colors.surface.base', 'rgb(22, 24, 38)');
    expect(validateThemePack(pack).pack?.colors.surface.base).toBe('rgb(22, 24, 38)');
    expect(() =>
      compileTheme(validateThemePack(pack).pack as ThemePack, DENSITY_PACKS.airy),
    ).not.toThrow();
  });

  it('misses every key for a non-object and for unparseable text', () => {
    for (const value of [null, [], 'x', 3])
      expect(validateThemePack(value).missing).toEqual(REQUIRED_PACK_KEYS);
    expect(parseThemePack('{"name":').missing).toEqual(REQUIRED_PACK_KEYS);
  });

  it('offers a usable file with id "custom", never shadowing a shipped pack', () => {
    const check = parseThemePack(JSON.stringify({ ...nocturne, name: 'Mine' }));
    expect(check.missing).toEqual([]);
    writeCustomPack(check.pack as ThemePack);
    expect(themePacks().map((p) => p.id)).toEqual(['nocturne', 'rose-pine', 'light', 'custom']);
    expect(packById('custom').name).toBe('Mine');
    expect(packById('nocturne')).toBe(nocturne);
  });

  it('reads back a stored pack only when it still passes the check', () => {
    expect(packById('custom')).toBe(nocturne);
    localStorage.setItem(
      CUSTOM_PACK_STORAGE_KEY,
      JSON.stringify(withPath(nocturne, 'colors.accent.primary', 'rgb(1, 2, 3)')),
    );
    expect(readCustomPack()).toBeNull();
    expect(packById('custom')).toBe(nocturne);
    localStorage.setItem(CUSTOM_PACK_STORAGE_KEY, '{not json');
    expect(readCustomPack()).toBeNull();
  });

  it('compiles every pack the check accepts', () => {
    for (const base of THEME_PACKS) {
      const pack = validateThemePack(structuredClone(base)).pack as ThemePack;
      expect(() => compileTheme(pack, DENSITY_PACKS.airy)).not.toThrow();
    }
  });
});
