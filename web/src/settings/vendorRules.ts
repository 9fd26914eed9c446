// Small rules of the agent sessions that the preferences read: what a vendor key may look like,
// the vendor that inherits the retired device-wide permission mode, and the Enter mode.

export const FALLBACK_VENDOR = 'claude';

/** A plain vendor key as catalogs and stored settings use it. */
export function isVendorName(value: unknown): value is string {
  return typeof value === 'string' && /^[a-z0-9][a-z0-9_-]*$/i.test(value);
}

export type EnterMode = 'steer' | 'queue';

export function normaliseEnterMode(value: unknown): EnterMode {
  return value === 'queue' ? 'queue' : 'steer';
}
