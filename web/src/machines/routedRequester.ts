// Requests over a held requester with the budgets the vault and plugin calls need: an unlock or
// a save may run a key derivation, a list may re-read the file. Only idempotent reads are sent
// again on a fresh connection; a save or a delete may already have run.

import type { RequestType } from '../core/protocol';
import {
  READ_REQUEST_MS,
  SLOW_REQUEST_MS,
  type HeldRequestOptions,
  type HeldRequester,
} from './access';

const SLOW: ReadonlySet<string> = new Set([
  'plugins.action',
  'keepass.entries.save',
  'keepass.entries.delete',
  'keepass.groups.save',
  'keepass.groups.delete',
]);
const HEAVY_READS: ReadonlySet<string> = new Set(['keepass.entries.list', 'keepass.entries.get']);
const RETRIED: ReadonlySet<string> = new Set([...HEAVY_READS, 'keepass.database.info']);

/** The budget and retry a request type goes with. */
export function routeOf(type: string): HeldRequestOptions {
  const options: HeldRequestOptions = {};
  if (SLOW.has(type)) options.timeoutMs = SLOW_REQUEST_MS;
  else if (HEAVY_READS.has(type)) options.timeoutMs = READ_REQUEST_MS;
  if (RETRIED.has(type)) options.retry = true;
  return options;
}

export type RoutedRequest = (
  type: RequestType,
  params?: Record<string, unknown>,
) => Promise<unknown>;

export function routedRequester(held: HeldRequester): RoutedRequest {
  return (type, params = {}) => held.request(type, params, routeOf(type));
}
