// The work Chrome profile report a machine's resources reply carries, read as untrusted data,
// and the one status line printed for it.

import { asObject } from '../core/shape';
import { foreignText } from '../core/text';

const CHROME_WORK_STATES = ['ready', 'unverified', 'missing', 'not_windows', 'off'] as const;
export type ChromeWorkState = (typeof CHROME_WORK_STATES)[number];
export type ChromeVendorState = 'installed' | 'missing' | 'unknown';

export interface ChromeWorkReport {
  state: ChromeWorkState;
  profile?: string;
  reasons: string[];
  vendors: { claude: ChromeVendorState; codex: ChromeVendorState };
}

const MAX_REASONS = 8;
const REASON_CHARS = 200;
const PROFILE_CHARS = 400;

function vendorState(value: unknown): ChromeVendorState {
  return value === 'installed' || value === 'missing' ? value : 'unknown';
}

export function parseChromeWork(value: unknown): ChromeWorkReport | null {
  const o = asObject(value);
  if (o === null || typeof o.state !== 'string') return null;
  if (!(CHROME_WORK_STATES as readonly string[]).includes(o.state)) return null;
  const reasons = (Array.isArray(o.reasons) ? (o.reasons as unknown[]) : [])
    .filter((r): r is string => typeof r === 'string')
    .map((r) => foreignText(r, REASON_CHARS).trim())
    .filter((r) => r !== '')
    .slice(0, MAX_REASONS);
  const vendors = asObject(o.vendors);
  const report: ChromeWorkReport = {
    state: o.state as ChromeWorkState,
    reasons,
    vendors: { claude: vendorState(vendors?.claude), codex: vendorState(vendors?.codex) },
  };
  if (typeof o.profile === 'string') {
    const profile = foreignText(o.profile, PROFILE_CHARS);
    if (profile !== '') report.profile = profile;
  }
  return report;
}

function notReady(head: string, reasons: readonly string[]): string {
  return reasons.length === 0 ? `${head}.` : `${head}: ${reasons.join('; ')}.`;
}

export function chromeWorkStatus(report: ChromeWorkReport): string {
  switch (report.state) {
    case 'ready':
      return report.vendors.claude === 'installed'
        ? 'Ready: Claude in Chrome is installed for this profile.'
        : 'Ready.';
    case 'missing':
      return notReady('Not ready', report.reasons);
    case 'unverified':
      return notReady('Not confirmed', report.reasons);
    case 'not_windows':
      return 'Checked on Windows only.';
    case 'off':
      return 'Not set.';
  }
}
