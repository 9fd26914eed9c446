// The listed machines as the fleet tools read them (each one's hello, version and last report),
// published by the app where it works them out for the waiting list, read by the tools' views.

import type { CapMemberRow } from './fleetCaps';
import { publishedValue } from './publishedValue';

const NONE: readonly CapMemberRow[] = Object.freeze([]);
const rows = publishedValue<readonly CapMemberRow[]>(NONE);

export const publishCapRows = (next: readonly CapMemberRow[]): void => rows.publish(next);

/** The rows as the app last published them. */
export const useCapRowsNow = (): readonly CapMemberRow[] => rows.use();
