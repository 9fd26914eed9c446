// What the shell hands the artifact catalog: the admitted machines as sources (online while
// connected with their identity confirmed; the facade through its own requests, every other
// machine through its verified connection), their trees, where the person looks, the focus, and
// how the browser and a session are shown.
import { useCallback, useMemo, useState } from 'react';
import type {
  ArtifactCatalogProviderProps,
  CatalogSource,
} from '../artifacts/ArtifactCatalogProvider';
import type { ControlRequester, MachineConnection } from '../core/types/connection';
import type { SessionRef, Workspace } from '../core/types/machineState';
import type { MachineIds } from '../machines/identities';
import type { ConnectionPool } from '../machines/pool';
import { machineRequests } from './appTrees';

export interface CatalogInputs {
  admitted: readonly string[];
  facadeId: string;
  facadeConnected: boolean;
  facadeRequest: ControlRequester;
  connections: Readonly<Record<string, MachineConnection>>;
  pool: ConnectionPool;
  ids: MachineIds;
  names: ReadonlyMap<string, string>;
  trees: Readonly<Record<string, readonly Workspace[]>>;
  here: { machineId: string; workspaceId: string | null; tabId: string | null };
  openArtifacts: () => void;
  showSession: (ref: SessionRef) => void;
}

export function useArtifactCatalogInputs(
  input: CatalogInputs,
): Omit<ArtifactCatalogProviderProps, 'children'> {
  const { admitted, facadeId, facadeConnected, facadeRequest, connections, pool, ids, names } =
    input;
  // Sources change with a machine's connection, not with every frame of its tree.
  const connKey = admitted
    .map((id) => `${id}:${connections[id]?.conn}:${connections[id]?.connectionRevision}`)
    .join('|');
  const sources = useMemo<CatalogSource[]>(
    () =>
      admitted.map((id) => {
        const online = id === facadeId ? facadeConnected : connections[id]?.conn === 'connected';
        const request =
          id === facadeId ? facadeRequest : online ? machineRequests(pool, ids, id).request : null;
        return { id, name: names.get(id) ?? id, online, request };
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [connKey, facadeId, facadeConnected, facadeRequest, pool, ids, names],
  );
  const { machineId, workspaceId, tabId } = input.here;
  const here = useMemo(() => ({ machineId, workspaceId, tabId }), [machineId, workspaceId, tabId]);
  const [focus, setFocus] = useState<string | null>(null);
  const { openArtifacts } = input;
  const openBrowser = useCallback(
    (artifactId?: string) => {
      setFocus(artifactId ?? null);
      openArtifacts();
    },
    [openArtifacts],
  );
  return {
    sources,
    trees: input.trees,
    here,
    focus,
    setFocus,
    openBrowser,
    showSession: input.showSession,
  };
}
