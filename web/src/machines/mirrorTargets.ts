// The other machines the Add workspace sheet asks whether a folder is there too. Each target asks
// afresh per request, never a cached connection, since a paired machine's port is one-shot and the
// sheet asks again as the person types. The asking itself is the machine access's one-off ask:
// over a trusted live connection when there is one, else over a peek whose hello must carry the
// machine's confirmed id; a machine with no confirmed id is never asked.

import type { RequestType } from '../core/protocol';

export interface MirrorTarget {
  id: string;
  name: string;
  request: (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;
}

/** How a target asks its machine; read at call time so the targets keep one identity. */
export interface MirrorDeps {
  ask: (machineId: string, type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;
}

export const NO_ACCESS_TEXT = 'this machine cannot be reached from here';

/** Every machine but the one the sheet is for, in list order; an unreachable one still counts. */
export function mirrorTargets(
  machines: readonly { id: string; name: string }[],
  exceptId: string,
  deps: MirrorDeps,
): MirrorTarget[] {
  return machines
    .filter((m) => m.id !== exceptId)
    .map((m) => ({
      id: m.id,
      name: m.name,
      request: (type, params = {}) => deps.ask(m.id, type, params),
    }));
}
