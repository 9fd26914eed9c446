// The Android host's system-bar sizes on the page: the host assigns "__tarvoInsets" before any
// page script and calls "__tarvoApplyInsets" after a change; each size lands on the root element
// as a CSS variable. Anything else the global holds is ignored.

import { clientPlatform } from '../core/platform';
import { recordDiagnostic } from '../core/diagnostics';

export const INSET_NAMES = [
  '--android-inset-top',
  '--android-inset-right',
  '--android-inset-bottom',
  '--android-inset-left',
] as const;

export type NativeInsets = Partial<Record<(typeof INSET_NAMES)[number], string>>;

const PIXELS = /^[0-9]{1,4}px$/;

/** The four inset variables with a valid pixel text (1 to 4 digits and "px"); nothing else. */
export function parseNativeInsets(value: unknown): NativeInsets {
  const out: NativeInsets = {};
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return out;
  for (const name of INSET_NAMES) {
    if (!Object.hasOwn(value, name)) continue;
    const text: unknown = (value as Record<string, unknown>)[name];
    if (typeof text === 'string' && PIXELS.test(text)) out[name] = text;
  }
  return out;
}

interface InsetScope {
  __tarvoInsets?: unknown;
  __tarvoApplyInsets?: unknown;
}

/**
 * On the Android host: applies the host's insets to `root` and registers the hook for later
 * changes. Elsewhere nothing. A failure is recorded and the default sizes stay.
 */
export function installNativeInsets(
  root: HTMLElement,
  scope: InsetScope = window as InsetScope,
  platform: string = clientPlatform(),
): void {
  if (platform !== 'android') return;
  const apply = () => {
    try {
      const insets = parseNativeInsets(scope.__tarvoInsets);
      for (const name of INSET_NAMES) {
        const text = insets[name];
        if (text !== undefined) root.style.setProperty(name, text);
      }
    } catch (error) {
      recordDiagnostic('window', 'uncaught', { error, stage: 'bootstrap' });
    }
  };
  apply();
  scope.__tarvoApplyInsets = apply;
}
