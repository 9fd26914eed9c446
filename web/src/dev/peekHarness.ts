// Development hook for the peeks: loaded with the address hash "#dev/peek", it draws nothing and
// hands browser tests `window.__peekHarness`, which peeks at a machine or updates its daemon
// through the same code and the same native one-peek endpoint the machine views use.

import type { DaemonUpdateEvent } from '../core/controlEvents';
import { controlUrl, spliceWsBase } from '../core/protocol';
import { asObject } from '../core/shape';
import { browserDeps } from '../hooks/browserDeps';
import {
  peekDaemon,
  updateDaemonOverPeek,
  type PeekResult,
  type UpdateRequest,
  type UpdateResult,
} from '../machines/peek';
import { detectTransport } from '../machines/transport';

export interface PeekHarness {
  peek(machineId: string): Promise<PeekResult>;
  update(
    machineId: string,
    request?: UpdateRequest,
  ): Promise<{ result: UpdateResult; phases: DaemonUpdateEvent[] }>;
}

declare global {
  interface Window {
    __peekHarness?: PeekHarness;
  }
}

/** The one-peek endpoint the shell opens for a paired machine. */
async function peekUrl(machineId: string): Promise<string> {
  const transport = detectTransport();
  if (transport === null) throw new Error('the peek harness needs the desktop shell');
  const answer = asObject(await transport.invoke('peek_machine', { id: machineId }));
  const base = spliceWsBase(answer?.proxyPort, answer?.proxyToken);
  if (base === null)
    throw new Error(`peek_machine returned no proxy port and token for ${machineId}`);
  return controlUrl(base);
}

export function installPeekHarness(): void {
  window.__peekHarness = {
    peek: async (machineId) => peekDaemon(await peekUrl(machineId), browserDeps),
    update: async (machineId, request = 'daemon.update') => {
      const phases: DaemonUpdateEvent[] = [];
      const result = await updateDaemonOverPeek(
        await peekUrl(machineId),
        browserDeps,
        (event) => phases.push(event),
        request,
      );
      return { result, phases };
    },
  };
}
