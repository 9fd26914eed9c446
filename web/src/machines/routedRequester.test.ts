import { describe, expect, it } from 'vitest';
import type { HeldRequestOptions, HeldRequester } from './access';
import { READ_REQUEST_MS, SLOW_REQUEST_MS } from './access';
import { routedRequester } from './routedRequester';

/** A held requester whose socket goes away under the first try of every request. */
function droppingHolder(sent: string[]): HeldRequester {
  return {
    machineId: 'b',
    live: false,
    request: async (type, _params, options: HeldRequestOptions = {}) => {
      sent.push(type);
      if (options.retry === true) {
        sent.push(type);
        return { ok: true };
      }
      throw new Error('the connection to this machine went away');
    },
    onEvent: () => () => {},
    release: () => {},
  };
}

describe('routedRequester', () => {
  it.each([
    ['keepass.entries.list', 2],
    ['keepass.entries.get', 2],
    ['keepass.database.info', 2],
    ['keepass.entries.copy', 1],
    ['keepass.entries.reveal', 1],
    ['keepass.entries.save', 1],
    ['plugins.action', 1],
  ] as const)('%s is sent %i time(s) when the socket goes away', async (type, times) => {
    const sent: string[] = [];
    await routedRequester(droppingHolder(sent))(type, {}).catch(() => undefined);
    expect(sent).toHaveLength(times);
  });

  it.each([
    ['keepass.entries.save', SLOW_REQUEST_MS],
    ['plugins.action', SLOW_REQUEST_MS],
    ['keepass.entries.list', READ_REQUEST_MS],
    ['keepass.entries.copy', undefined],
  ] as const)('%s goes with a budget of %s', async (type, budget) => {
    let seen: HeldRequestOptions | undefined;
    const holder = {
      ...droppingHolder([]),
      request: async (_t: string, _p: unknown, o?: HeldRequestOptions) => ((seen = o), {}),
    };
    await routedRequester(holder as HeldRequester)(type, {});
    expect(seen?.timeoutMs).toBe(budget);
  });
});
