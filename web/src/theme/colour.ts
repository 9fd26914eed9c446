// Colour arithmetic for the derived ramps: sRGB <-> OKLCH and the WCAG 2 contrast ratio.

export interface Oklch {
  l: number;
  c: number;
  h: number;
}

export const RAMP_STEPS = ['100', '200', '300', '400', '500', '600', '700', '800', '900'] as const;
export type RampStep = (typeof RAMP_STEPS)[number];
export type Ramp = Record<RampStep, string>;

/** Lightness and chroma factor of each step, measured on a dark ground. */
const RAMP_SCALE: Readonly<Record<RampStep, { l: number; chroma: number }>> = {
  '100': { l: 0.971, chroma: 0.118 },
  '200': { l: 0.93, chroma: 0.271 },
  '300': { l: 0.87, chroma: 0.52 },
  '400': { l: 0.78, chroma: 0.919 },
  '500': { l: 0.679, chroma: 1.005 },
  '600': { l: 0.58, chroma: 1.003 },
  '700': { l: 0.48, chroma: 0.836 },
  '800': { l: 0.38, chroma: 0.646 },
  '900': { l: 0.29, chroma: 0.377 },
};

/** The dark ground the scale was measured on. */
const MEASURED_GROUND = '#161826';
const BISECTION_ROUNDS = 40;

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

/** Whether a value is an opaque "#rrggbb" colour, the only shape the ramps can read. */
export function isOpaqueHex(value: unknown): value is string {
  return typeof value === 'string' && HEX_COLOUR.test(value);
}

function channels(hex: unknown): [number, number, number] {
  if (!isOpaqueHex(hex)) throw new Error(`expected an opaque #rrggbb colour, got ${String(hex)}`);
  return [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16) / 255) as [
    number,
    number,
    number,
  ];
}

function toLinear(c: number): number {
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function fromLinear(c: number): number {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
}

export function hexToOklch(hex: string): Oklch {
  const [r, g, b] = channels(hex).map(toLinear) as [number, number, number];
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const h = (Math.atan2(B, A) * 180) / Math.PI;
  return { l: L, c: Math.hypot(A, B), h: h < 0 ? h + 360 : h };
}

function toHexChannel(c: number): string {
  const byte = Math.min(255, Math.max(0, Math.floor(fromLinear(c) * 255 + 0.5)));
  return byte.toString(16).padStart(2, '0');
}

export function oklchToHex(l: number, c: number, h: number): string {
  const rad = (h * Math.PI) / 180;
  const A = c * Math.cos(rad);
  const B = c * Math.sin(rad);
  const l_ = (l + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m_ = (l - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s_ = (l - 0.0894841775 * A - 1.291485548 * B) ** 3;
  const r = 4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_;
  const g = -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_;
  const b = -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_;
  return `#${toHexChannel(r)}${toHexChannel(g)}${toHexChannel(b)}`;
}

function luminance(hex: string): number {
  const [r, g, b] = channels(hex).map(toLinear) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The WCAG 2 contrast ratio of two "#rrggbb" colours. */
export function contrastRatio(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export interface RampGround {
  appearance: 'dark' | 'light';
  surfaceBase: string;
}

/** The lightness at which a colour of this chroma and hue has `target` contrast against `ground`. */
function lightnessForContrast(c: number, h: number, ground: string, target: number): number {
  let low = 0;
  let high = 1;
  for (let round = 0; round < BISECTION_ROUNDS; round++) {
    const mid = (low + high) / 2;
    if (contrastRatio(oklchToHex(mid, c, h), ground) >= target) low = mid;
    else high = mid;
  }
  return low;
}

/**
 * Nine steps of the base colour's hue on a fixed lightness scale. On a light ground each step
 * instead keeps the contrast its dark counterpart has against the dark ground the scale was
 * measured on, so the ramp reads the same way round on cream as on navy.
 */
export function oklchRamp(base: string, chroma?: number, ground?: RampGround): Ramp {
  const own = hexToOklch(base);
  const c = chroma ?? own.c;
  const dark = {} as Ramp;
  for (const step of RAMP_STEPS) {
    const { l, chroma: factor } = RAMP_SCALE[step];
    dark[step] = oklchToHex(l, c * factor, own.h);
  }
  if (!ground || ground.appearance !== 'light') return dark;
  const lightBase = ground.surfaceBase;
  channels(lightBase);
  const firstTarget = contrastRatio(dark['100'], MEASURED_GROUND);
  if (contrastRatio('#000000', lightBase) < firstTarget) return dark;
  const light = {} as Ramp;
  for (const step of RAMP_STEPS) {
    const target = contrastRatio(dark[step], MEASURED_GROUND);
    const stepChroma = c * RAMP_SCALE[step].chroma;
    light[step] = oklchToHex(
      lightnessForContrast(stepChroma, own.h, lightBase, target),
      stepChroma,
      own.h,
    );
  }
  return light;
}
