// A chat's artifacts: the ones it made and the ones it links, read from the daemon's store, and
// how Open decides between the artifact pane on this machine and the hosted page in the browser.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  type ReactNode,
} from 'react';
import { asObject, isNonEmptyString } from '../../core/shape';
import type { ControlRequester } from '../../core/types/connection';
import { useArtifactsChanged } from '../../artifacts/artifactEvents';
import { parseArtifactItems, type ArtifactItem } from '../../artifacts/artifactTypes';
import { useMachineLinked } from '../../artifacts/useMachineLinked';
import { LinkDispatchContext } from '../../hooks/useDispatchLink';
import { artifactUrl, openExternal, type LinkDispatchDeps } from '../../platform/links';
import { useToasts } from '../../ui/kit/toast';
import { cachedPublishOf, findArtifactLinks, type ArtifactLink } from '../artifactRows';
import type { FeedRow } from '../feedState';

export interface OpenedArtifact {
  workspaceId: string;
  tabId: string;
  paneId: string;
}

/** Shows an artifact pane the daemon opened, the way the session view shows any pane it opens. */
export type PlaceArtifactPane = (fromTabId: string, opened: OpenedArtifact) => void;

/** Given by the session view; none outside it. */
export const ArtifactPlaceContext = createContext<PlaceArtifactPane | null>(null);

export interface MadeArtifact {
  id: string;
  url: string;
  title: string;
  version?: number;
  record?: ArtifactItem;
}

export interface LinkedArtifact extends ArtifactLink {
  record?: ArtifactItem;
}

export interface SessionArtifacts {
  made: MadeArtifact[];
  linked: LinkedArtifact[];
  /** The latest stored record of each artifact this machine holds. */
  held: ReadonlyMap<string, ArtifactItem>;
  newComments: number;
  open: (id: string) => void;
  accountLinked: boolean;
  openInBrowser: (id: string) => void;
}

export const ArtifactsContext = createContext<SessionArtifacts | null>(null);

export interface ArtifactPlace {
  paneId: string;
  tabId?: string | null;
  workspaceId?: string | null;
}

const OPEN_FAILED = 'The artifact could not be opened';

/** The chat's published rows, newest first, once per artifact. */
function publishedRows(rows: readonly FeedRow[]): MadeArtifact[] {
  const seen = new Set<string>();
  const made: MadeArtifact[] = [];
  for (let i = rows.length - 1; i >= 0; i -= 1) {
    const row = rows[i];
    if (row?.kind !== 'tool') continue;
    const info = cachedPublishOf(row);
    if (info === null || seen.has(info.id)) continue;
    seen.add(info.id);
    made.push({
      id: info.id,
      url: info.url,
      title: info.title ?? '',
      ...(info.version !== undefined ? { version: info.version } : {}),
    });
  }
  return made;
}

function latest(items: readonly ArtifactItem[]): Map<string, ArtifactItem> {
  const byId = new Map<string, ArtifactItem>();
  for (const item of items) {
    const held = byId.get(item.id);
    if (held === undefined || item.version > held.version) byId.set(item.id, item);
  }
  return byId;
}

export function useSessionArtifacts(
  request: ControlRequester | null,
  place: ArtifactPlace,
  rows: readonly FeedRow[],
): SessionArtifacts {
  const { paneId, tabId = null, workspaceId = null } = place;
  const toasts = useToasts();
  const placeArtifact = useContext(ArtifactPlaceContext);
  const published = useMemo(() => publishedRows(rows), [rows]);
  const links = useMemo(() => findArtifactLinks(rows), [rows]);
  const any = published.length > 0 || links.length > 0;
  // Asked again when the chat publishes or links a new id, or the store says it changed.
  const idsKey = [...published.map((m) => m.id), ...links.map((l) => l.id)].sort().join(',');
  const changed = useArtifactsChanged();
  const [mine, setMine] = useState<readonly ArtifactItem[]>([]);
  const [all, setAll] = useState<readonly ArtifactItem[]>([]);
  const live = any && request !== null;
  useEffect(() => {
    if (!live || request === null) return undefined;
    let current = true;
    const read = (params: Record<string, unknown>, keep: (items: ArtifactItem[]) => void) =>
      request('artifacts.list', params).then(
        (answer) => {
          const items = parseArtifactItems(answer);
          // A list that fails keeps what was last read.
          if (current && items !== null) keep(items);
        },
        () => {},
      );
    void read({ pane_id: paneId }, setMine);
    void read({}, setAll);
    return () => {
      current = false;
    };
  }, [live, request, paneId, idsKey, changed]);
  const accountLinked = useMachineLinked(request, { enabled: live });

  const held = useMemo(() => latest(all), [all]);
  const made = useMemo<MadeArtifact[]>(() => {
    const stored = [...latest(mine).values()].map((record) => ({
      id: record.id,
      url: record.url,
      title: record.title,
      version: record.version,
      record,
    }));
    const listed = new Set(stored.map((m) => m.id));
    return [...stored, ...published.filter((m) => !listed.has(m.id))];
  }, [mine, published]);
  const linked = useMemo<LinkedArtifact[]>(() => {
    const madeIds = new Set(made.map((m) => m.id));
    return links
      .filter((link) => !madeIds.has(link.id))
      .map((link) => {
        const record = held.get(link.id);
        return record === undefined ? link : { ...link, record };
      });
  }, [links, made, held]);

  const openInBrowser = useCallback(
    (id: string) => void openExternal(held.get(id)?.url ?? artifactUrl(id)),
    [held],
  );
  const open = useCallback(
    (id: string) => {
      const record = held.get(id);
      const here =
        record !== undefined &&
        request !== null &&
        tabId !== null &&
        (workspaceId === null || record.workspace_id === workspaceId);
      if (!here) {
        void openExternal(record?.url ?? artifactUrl(id));
        return;
      }
      const failed = (detail: string) => toasts.push({ title: OPEN_FAILED, detail, tone: 'error' });
      request('artifacts.open', {
        workspace_id: record.workspace_id,
        artifact_id: id,
        tab_id: tabId,
      }).then(
        (answer) => {
          const o = asObject(answer);
          if (o === null || !isNonEmptyString(o.pane_id)) {
            failed('The daemon did not name the pane.');
            return;
          }
          const toTab = isNonEmptyString(o.tab_id) ? o.tab_id : tabId;
          placeArtifact?.(tabId, {
            workspaceId: record.workspace_id,
            tabId: toTab,
            paneId: o.pane_id,
          });
        },
        (error: unknown) => {
          const message = error instanceof Error && error.message !== '' ? error.message : null;
          failed(message ?? 'The daemon refused.');
        },
      );
    },
    [held, request, tabId, workspaceId, toasts, placeArtifact],
  );

  return useMemo(
    () => ({ made, linked, held, newComments: 0, open, accountLinked, openInBrowser }),
    [made, linked, held, open, accountLinked, openInBrowser],
  );
}

/**
 * Gives the chat's artifacts to everything in the pane, and the pane's link dispatcher its
 * rules: a held artifact opens through Open, others in the browser; sessions open as outside.
 */
export function ArtifactsProvider({
  request,
  place,
  rows,
  children,
}: {
  request: ControlRequester | null;
  place: ArtifactPlace;
  rows: readonly FeedRow[];
  children: ReactNode;
}) {
  const artifacts = useSessionArtifacts(request, place, rows);
  const outer = useContext(LinkDispatchContext);
  const { held, open } = artifacts;
  const deps = useMemo<LinkDispatchDeps>(
    () => ({
      ...outer,
      isHeld: (id) => held.has(id),
      openArtifact: open,
      openExternal: (href) => void openExternal(href),
    }),
    [outer, held, open],
  );
  return (
    <ArtifactsContext.Provider value={artifacts}>
      <LinkDispatchContext.Provider value={deps}>{children}</LinkDispatchContext.Provider>
    </ArtifactsContext.Provider>
  );
}
