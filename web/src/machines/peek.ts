// A throwaway control connection for one short exchange, never the pool's live connection.

import { ControlClient } from '../core/controlClient';
import { controlUrl } from '../core/protocol';
import type { SocketDeps } from '../core/reconnectingSocket';
import type { ControlRequester } from '../core/types/connection';

export const PEEK_TIMEOUT_MS = 10_000;
export const PEEK_NO_ANSWER = 'the machine did not answer';

export type PeekRunner = <T>(
  base: string,
  work: (request: ControlRequester) => Promise<T>,
) => Promise<T>;

/** Opens a control client on the base, waits for its hello, runs the work, and closes it whatever happens. */
export function peekRunner(deps: SocketDeps): PeekRunner {
  return async <T>(base: string, work: (request: ControlRequester) => Promise<T>): Promise<T> => {
    let client: ControlClient | null = null;
    let timer = 0;
    try {
      await new Promise<void>((resolve, reject) => {
        timer = deps.setTimer(() => reject(new Error(PEEK_NO_ANSWER)), PEEK_TIMEOUT_MS);
        client = new ControlClient(
          controlUrl(base),
          { onDaemonInfo: (info) => info !== null && resolve() },
          deps,
        );
        client.connect();
      });
      deps.clearTimer(timer);
      const open = client as ControlClient | null;
      if (open === null) throw new Error(PEEK_NO_ANSWER);
      return await work((type, params = {}, options = {}) => open.request(type, params, options));
    } finally {
      deps.clearTimer(timer);
      (client as ControlClient | null)?.close();
    }
  };
}
