// The vendor last started on this device, kept in device storage only: settings sync keeps the
// newer document whole, so a key written on every start would make this device win every time.

import { readStored, writeStored } from './storage';
import { isVendorName } from './vendorRules';

export const LAST_STARTED_KEY = 'tarvo.providers.lastStarted';

export function readLastStartedProvider(): string {
  const stored = readStored(LAST_STARTED_KEY);
  return isVendorName(stored) ? stored : '';
}

export function recordStartedProvider(vendor: string): void {
  if (isVendorName(vendor)) writeStored(LAST_STARTED_KEY, vendor);
}
