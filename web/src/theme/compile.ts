// The theme compiler: one theme pack and one density pack become a flat map of custom properties
// for the page's root, plus the terminal widget's colour set, so the two can never drift apart.
import { DENSITY_PACKS, type Density, type DensityPack } from './density';
import { RAMP_STEPS, oklchRamp } from './colour';
import type { PanelTypeKey, TerminalKey, ThemePack } from './packs';

export interface CompiledTheme {
  id: string;
  appearance: 'dark' | 'light';
  density: Density;
  vars: Record<string, string>;
  xterm: Record<TerminalKey, string>;
}

/** `toolRow` -> "tool-row", `sidebarWidth` -> "sidebar-width". */
export function kebab(key: string): string {
  return key.replace(/([a-z0-9])([A-Z])/g, '$1-$2').toLowerCase();
}

/** Every leaf path of a JSON value, dotted ("colors.surface.ground"). */
export function packKeyPaths(value: unknown, prefix = ''): string[] {
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    return prefix ? [prefix] : [];
  return Object.keys(value).flatMap((key) =>
    packKeyPaths((value as Record<string, unknown>)[key], prefix ? `${prefix}.${key}` : key),
  );
}

/** The value at a dotted path, reading own keys only; undefined where the path breaks. */
export function valueAt(value: unknown, path: string): unknown {
  let at: unknown = value;
  for (const key of path.split('.')) {
    if (typeof at !== 'object' || at === null || Array.isArray(at) || !Object.hasOwn(at, key))
      return undefined;
    at = (at as Record<string, unknown>)[key];
  }
  return at;
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

const COLOUR_GROUPS = [
  'surface',
  'text',
  'accent',
  'indicator',
  'glass',
  'scrollbar',
  'input',
] as const;
const SURFACE_KEYS = ['base', 'raised', 'overlay', 'toolRow', 'border', 'scrim', 'ground'] as const;
const GROUP_KEYS: Readonly<Record<(typeof COLOUR_GROUPS)[number], readonly string[]>> = {
  surface: SURFACE_KEYS,
  text: ['primary', 'muted', 'subtle', 'inverted'],
  accent: ['primary', 'primaryHover', 'secondary', 'danger', 'success', 'warning'],
  indicator: ['working', 'waiting', 'done'],
  glass: ['edge', 'edgeStrong', 'tint'],
  scrollbar: ['track', 'thumb', 'thumbHover'],
  input: ['surface', 'border', 'focusRing'],
};
export const TERMINAL_KEYS: readonly TerminalKey[] = [
  'background',
  'foreground',
  'cursor',
  'cursorAccent',
  'selectionBackground',
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'magenta',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightMagenta',
  'brightCyan',
  'brightWhite',
];
const PANEL_TYPE_KEYS: readonly PanelTypeKey[] = [
  'subs',
  'babysit',
  'card',
  'schedule',
  'artifacts',
];
const CHART_KEYS = ['1', '2', '3', '4'] as const;

/** What the compiler reads of a theme pack; `colors.panelType` is tolerated when absent. */
export const REQUIRED_TOKEN_PATHS: readonly string[] = [
  'id',
  'appearance',
  ...COLOUR_GROUPS.flatMap((group) => GROUP_KEYS[group].map((key) => `colors.${group}.${key}`)),
  ...TERMINAL_KEYS.map((key) => `colors.terminal.${key}`),
  ...CHART_KEYS.map((key) => `colors.chart.${key}`),
  'type.fontSans',
  'type.fontMono',
  'type.tracking.wide',
  'type.lineHeight.tight',
  'type.lineHeight.normal',
  'type.lineHeight.relaxed',
  'shadow.sm',
  'shadow.md',
  'shadow.lg',
];

/** Every metric of a density pack, in the order the compiler writes them. */
export const REQUIRED_DENSITY_PATHS: readonly string[] = packKeyPaths(DENSITY_PACKS.airy).filter(
  (path) => path !== 'id' && path !== 'name',
);

export function missingTokenPaths(pack: unknown): string[] {
  return REQUIRED_TOKEN_PATHS.filter((path) => !isNonEmptyText(valueAt(pack, path)));
}

export function missingDensityPaths(pack: unknown): string[] {
  return REQUIRED_DENSITY_PATHS.filter((path) => !isNonEmptyText(valueAt(pack, path)));
}

/** Colours fixed by the system, never carried by a pack. */
const BRAND = {
  dark: {
    vendorClaude: '#d97757',
    urgent: ['rgba(130, 24, 26, 0.3)', '#ff6467', '#fb2c36'],
    high: ['rgba(126, 42, 12, 0.3)', '#ff8904', '#ff6900'],
    medium: ['rgba(123, 51, 6, 0.3)', '#ffb900', '#fe9a00'],
  },
  light: {
    vendorClaude: '#c15f3c',
    urgent: ['#ffe2e2', '#c10007', '#fb2c36'],
    high: ['#ffedd4', '#ca3500', '#ff6900'],
    medium: ['#fef3c6', '#bb4d00', '#fe9a00'],
  },
} as const;
const QR_INK = '#111111';
const QR_GROUND = '#ffffff';
const NEUTRAL_RAMP_CHROMA = 0.02;

// Density metric groups in write order: pack group, property prefix.
const DENSITY_GROUPS: readonly [keyof Omit<DensityPack, 'id' | 'name' | 'type'>, string][] = [
  ['spacing', '--space-'],
  ['radii', '--radius-'],
  ['borderWidth', '--border-'],
  ['layout', '--layout-'],
  ['opacity', '--opacity-'],
  ['motion', '--motion-'],
  ['glass', '--glass-'],
];

/**
 * Compiles a pack with a density pack. Throws when the pack lacks what the compiler reads or
 * a ramp colour is not opaque "#rrggbb"; shipped packs and validated imports never do.
 */
export function compileTheme(pack: ThemePack, density: DensityPack): CompiledTheme {
  const missing = missingTokenPaths(pack);
  if (missing.length > 0) throw new Error(`theme pack lacks ${missing.join(', ')}`);
  const vars: Record<string, string> = {};
  const colors = pack.colors;
  for (const group of COLOUR_GROUPS) {
    const values = colors[group] as Record<string, string>;
    for (const key of GROUP_KEYS[group]) vars[`--color-${group}-${kebab(key)}`] = values[key] ?? '';
  }
  for (const key of PANEL_TYPE_KEYS) {
    const hue = valueAt(pack, `colors.panelType.${key}`);
    vars[`--color-type-${key}`] = isNonEmptyText(hue) ? hue : colors.accent.secondary;
  }
  for (const key of CHART_KEYS) vars[`--chart-${key}`] = colors.chart[key];
  const brand = BRAND[pack.appearance];
  vars['--color-vendor-claude'] = brand.vendorClaude;
  for (const level of ['urgent', 'high', 'medium'] as const) {
    const [bg, fg, dot] = brand[level];
    vars[`--color-priority-${level}-bg`] = bg;
    vars[`--color-priority-${level}-fg`] = fg;
    vars[`--color-priority-${level}-dot`] = dot;
  }
  vars['--color-qr-ink'] = QR_INK;
  vars['--color-qr-ground'] = QR_GROUND;
  const xterm = {} as Record<TerminalKey, string>;
  for (const key of TERMINAL_KEYS) {
    xterm[key] = colors.terminal[key];
    vars[`--term-${kebab(key)}`] = colors.terminal[key];
  }
  vars['--font-sans'] = pack.type.fontSans;
  vars['--font-mono'] = pack.type.fontMono;
  vars['--tracking-wide'] = pack.type.tracking.wide;
  for (const key of ['tight', 'normal', 'relaxed'] as const)
    vars[`--leading-${key}`] = pack.type.lineHeight[key];
  for (const key of ['sm', 'md', 'lg'] as const) vars[`--shadow-${key}`] = pack.shadow[key];
  const ground = { appearance: pack.appearance, surfaceBase: colors.surface.base };
  const accentRamp = oklchRamp(colors.accent.primary, undefined, ground);
  const neutralRamp = oklchRamp(colors.text.primary, NEUTRAL_RAMP_CHROMA, ground);
  for (const step of RAMP_STEPS) vars[`--ramp-accent-${step}`] = accentRamp[step];
  for (const step of RAMP_STEPS) vars[`--ramp-neutral-${step}`] = neutralRamp[step];
  for (const [key, value] of Object.entries(density.type.size))
    vars[`--text-${kebab(key)}`] = value;
  for (const [group, prefix] of DENSITY_GROUPS) {
    for (const [key, value] of Object.entries(density[group]))
      vars[`${prefix}${kebab(key)}`] = value;
  }
  return { id: pack.id, appearance: pack.appearance, density: density.id, vars, xterm };
}

/** Sets every compiled property on the root's inline style and stamps the compiled identity. */
export function writeCompiledTheme(compiled: CompiledTheme, root: HTMLElement): void {
  for (const [name, value] of Object.entries(compiled.vars)) root.style.setProperty(name, value);
  root.dataset.appearance = compiled.appearance;
  root.dataset.theme = compiled.id;
  root.dataset.density = compiled.density;
}

/** For pages that pick a pack and nothing else: compiles with the airy metrics and applies it. */
export function applyTheme(pack: ThemePack, root: HTMLElement): CompiledTheme {
  const compiled = compileTheme(pack, DENSITY_PACKS.airy);
  writeCompiledTheme(compiled, root);
  return compiled;
}
