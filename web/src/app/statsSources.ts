// The machines the Stats page asks: each listed machine, online while its pooled connection is
// connected with its identity holding, through its quiet requester (one per machine).

import { useMemo } from 'react';
import type { StartSheetSources } from '../agent/start/StartSheetHost';
import type { StatsSource } from '../stats/pieces';
import { looseRequest } from './appLimits';

export function useStatsSources(
  machines: readonly { id: string; name: string }[],
  sources: Pick<StartSheetSources, 'connected' | 'quietRequestFor'>,
): StatsSource[] {
  const key = machines.map((m) => `${m.id}\t${m.name}\t${sources.connected(m.id)}`).join('\n');
  return useMemo(
    () =>
      machines.map((m) => {
        const online = sources.connected(m.id);
        return {
          id: m.id,
          name: m.name,
          online,
          request: online ? looseRequest(sources.quietRequestFor(m.id)) : null,
        };
      }),
    // The list is rebuilt only when a machine, its name or its reach changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [key],
  );
}
