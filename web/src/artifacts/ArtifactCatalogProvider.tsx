// The artifact catalog, kept once for the whole app: each connected machine is asked
// "artifacts.list" over its own connection while a reader is on screen, and again on every
// "artifacts.changed" from it. Key shares are told to the person wherever they are, even while
// nobody reads the catalog.
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import type { ControlRequester } from '../core/types/connection';
import type { SessionRef, Workspace } from '../core/types/machineState';
import { asObject } from '../core/shape';
import { errorText } from '../core/text';
import { sendDesktopNotification } from '../platform/notifications';
import { useToasts, type ToastInput } from '../ui/kit/toast';
import { onArtifactsChanged, type ArtifactsChanged } from './artifactEvents';
import { catalogRows, sortByUpdated, type CatalogHere, type CatalogRow } from './artifactCatalog';
import { parseArtifactItems, type ArtifactItem } from './artifactTypes';
import {
  keyShareChanges,
  loadNoticed,
  saveNoticed,
  SHARE_NOTICE_BURST,
  shareKey,
  shareNoticeToast,
  shareSummaryToast,
  unshareOutcomeToast,
} from './shareNotice';
import { NOT_CONNECTED } from './useArtifactPane';

export const REFETCH_DEBOUNCE_MS = 250;
export const OPEN_FAILED = 'The artifact could not be opened';
export const NO_SESSION_NAMED = 'The daemon did not name the session.';

export interface CatalogSource {
  id: string;
  name: string;
  online: boolean;
  request: ControlRequester | null;
}

export type SessionTarget = SessionRef;

export interface ArtifactCatalogApi {
  rows: readonly CatalogRow[];
  loaded: boolean;
  unreachable: readonly string[];
  machineCount: number;
  focus: string | null;
  setFocus: (id: string | null) => void;
  want: () => () => void;
  openBrowser: (focus?: string) => void;
  /** False when the row's machine is not connected; the outcome comes as a session or a toast. */
  open: (row: CatalogRow) => boolean;
  remove: (row: CatalogRow) => Promise<void>;
  /** Whether the service changed. */
  unshare: (row: CatalogRow) => Promise<boolean>;
  showSession: (row: CatalogRow) => boolean;
}

interface Slot {
  items: ArtifactItem[] | null;
  answered: boolean;
  failed: boolean;
  token: number;
  asked: boolean;
  inFlight: boolean;
  primed: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  seen: ArtifactItem[] | null;
  hints: Set<string>;
}

const freshSlot = (): Slot => ({
  items: null,
  answered: false,
  failed: false,
  token: 0,
  asked: false,
  inFlight: false,
  primed: false,
  timer: null,
  seen: null,
  hints: new Set(),
});

export interface CatalogEngineDeps {
  /** A notice in the app, and the same words to the system while the app has no focus. */
  notice: (toast: ToastInput, tag: string) => void;
  toast: (toast: ToastInput) => void;
}

/** The asking, racing and share announcing of the catalog, apart from React. */
export class CatalogEngine {
  private readers = 0;
  private sources: readonly CatalogSource[] = [];
  private readonly slots = new Map<string, Slot>();
  private readonly noticed = loadNoticed();
  private readonly listeners = new Set<() => void>();
  private version = 0;
  private closed = false;
  private showBrowser: () => void = () => {};

  constructor(private readonly deps: CatalogEngineDeps) {}

  /** What a summary notice's "Show" does; the provider keeps it current. */
  setShowBrowser(show: () => void) {
    this.showBrowser = show;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  snapshot = () => this.version;

  private changed() {
    this.version += 1;
    for (const l of [...this.listeners]) l();
  }

  private slot(id: string): Slot {
    let slot = this.slots.get(id);
    if (slot === undefined) {
      slot = freshSlot();
      this.slots.set(id, slot);
    }
    return slot;
  }

  private live(id: string): CatalogSource | null {
    const source = this.sources.find((s) => s.id === id);
    return source !== undefined && source.online && source.request !== null ? source : null;
  }

  online(): CatalogSource[] {
    return this.sources.filter((s) => s.online && s.request !== null);
  }

  listOf(id: string): { items: ArtifactItem[] | null; answered: boolean; failed: boolean } {
    const slot = this.slots.get(id);
    return slot === undefined
      ? { items: null, answered: false, failed: false }
      : { items: slot.items, answered: slot.answered, failed: slot.failed };
  }

  setSources(sources: readonly CatalogSource[]) {
    this.sources = sources;
    for (const id of [...this.slots.keys()])
      if (!sources.some((s) => s.id === id)) {
        const slot = this.slots.get(id)!;
        if (slot.timer !== null) clearTimeout(slot.timer);
        this.slots.delete(id);
      }
    this.sync();
    this.changed();
  }

  want = () => {
    this.readers += 1;
    this.sync();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.readers -= 1;
      this.sync();
    };
  };

  private invalidate(slot: Slot) {
    slot.token += 1;
    slot.asked = false;
    slot.inFlight = false;
    if (slot.timer !== null) clearTimeout(slot.timer);
    slot.timer = null;
  }

  private sync() {
    if (this.closed) return;
    for (const [id, slot] of this.slots) {
      const online = this.live(id) !== null;
      if (slot.asked && (!online || this.readers === 0)) this.invalidate(slot);
      if (!online) slot.primed = false;
    }
    if (this.readers === 0) return;
    for (const source of this.online()) {
      const slot = this.slot(source.id);
      if (slot.asked) continue;
      if (slot.inFlight) slot.asked = true;
      else this.ask(source.id, true);
    }
  }

  private ask(id: string, counted: boolean) {
    const source = this.live(id);
    if (source === null || source.request === null) return;
    const slot = this.slot(id);
    const token = ++slot.token;
    if (counted) slot.asked = true;
    slot.primed = true;
    slot.inFlight = true;
    source.request('artifacts.list', {}).then(
      (answer) => {
        if (this.slots.get(id) !== slot || slot.token !== token) return;
        slot.inFlight = false;
        const items = parseArtifactItems(answer);
        if (items === null) slot.failed = true;
        else {
          this.announce(id, slot, items);
          slot.items = items;
          slot.answered = true;
          slot.failed = false;
        }
        this.changed();
      },
      () => {
        if (this.slots.get(id) !== slot || slot.token !== token) return;
        slot.inFlight = false;
        slot.failed = true;
        this.changed();
      },
    );
  }

  onEvent = (event: ArtifactsChanged) => {
    if (this.closed || (this.readers === 0 && event.shared !== true)) return;
    const targets =
      event.machine_id !== undefined ? [event.machine_id] : this.online().map((s) => s.id);
    for (const id of targets) {
      if (this.live(id) === null) continue;
      const slot = this.slot(id);
      if (event.shared === true) slot.hints.add(event.artifact_id);
      if (slot.timer !== null) clearTimeout(slot.timer);
      slot.timer = setTimeout(() => {
        slot.timer = null;
        if (this.readers > 0) this.ask(id, true);
        else if (slot.hints.size > 0) this.ask(id, false);
      }, REFETCH_DEBOUNCE_MS);
    }
  };

  private announce(id: string, slot: Slot, items: ArtifactItem[]) {
    const news = keyShareChanges(slot.seen, items, slot.hints);
    slot.seen = items;
    slot.hints = new Set();
    const fresh = news.filter((item) => !this.noticed.has(`${id}:${shareKey(item)}`));
    if (fresh.length === 0) return;
    for (const item of fresh) this.noticed.add(`${id}:${shareKey(item)}`);
    saveNoticed(this.noticed);
    if (fresh.length > SHARE_NOTICE_BURST) {
      this.deps.notice(
        shareSummaryToast(fresh, () => this.showBrowser()),
        `${id}:share:burst`,
      );
      return;
    }
    for (const item of fresh)
      this.deps.notice(
        shareNoticeToast(item, () => void this.unshareFromNotice(id, item)),
        `${id}:share:${shareKey(item)}`,
      );
  }

  private async unshareFromNotice(id: string, item: ArtifactItem) {
    try {
      const changed = await this.unshareItem(id, item);
      this.deps.toast(unshareOutcomeToast(item, { changed }));
    } catch (error) {
      this.deps.toast(unshareOutcomeToast(item, { error }));
    }
  }

  /** Over the machine's connection as it is now, so an old notice still works. */
  async unshareItem(id: string, item: Pick<ArtifactItem, 'id' | 'workspace_id'>) {
    const source = this.live(id);
    if (source === null || source.request === null) throw new Error(NOT_CONNECTED);
    let answer: unknown;
    try {
      answer = await source.request('artifacts.unshare', {
        workspace_id: item.workspace_id,
        artifact_id: item.id,
      });
    } catch (error) {
      // A failed unshare may still have changed the service.
      this.ask(id, this.readers > 0);
      throw error;
    }
    const slot = this.slots.get(id);
    if (slot?.items != null) {
      slot.items = slot.items.map((it) => {
        if (it.id !== item.id) return it;
        const plain: ArtifactItem = { ...it, shared: false };
        delete plain.share_expires_at;
        delete plain.shared_by;
        return plain;
      });
      this.changed();
    }
    if (this.readers > 0) this.ask(id, true);
    return asObject(answer)?.changed === true;
  }

  async removeItem(id: string, item: Pick<ArtifactItem, 'id' | 'workspace_id'>) {
    const source = this.live(id);
    if (source === null || source.request === null) throw new Error(NOT_CONNECTED);
    await source.request('artifacts.delete', {
      workspace_id: item.workspace_id,
      artifact_id: item.id,
    });
    const slot = this.slots.get(id);
    if (slot?.items != null) {
      slot.items = slot.items.filter((it) => it.id !== item.id);
      this.changed();
    }
  }

  /** False without a connection; the answer shows the session, a refusal a toast. */
  openRow(row: CatalogRow, show: (target: SessionTarget) => void): boolean {
    const source = this.live(row.machineId);
    if (source === null || source.request === null) return false;
    const params: Record<string, unknown> = {
      workspace_id: row.item.workspace_id,
      artifact_id: row.item.id,
    };
    if (row.openTab !== null) params.tab_id = row.openTab;
    source.request('artifacts.open', params).then(
      (answer) => {
        const named = asObject(answer)?.tab_id;
        const tabId = typeof named === 'string' && named !== '' ? named : row.openTab;
        if (tabId === null)
          this.deps.toast({ title: OPEN_FAILED, detail: NO_SESSION_NAMED, tone: 'warn' });
        else show({ machineId: row.machineId, workspaceId: row.item.workspace_id, tabId });
      },
      (error: unknown) =>
        this.deps.toast({ title: OPEN_FAILED, detail: errorText(error), tone: 'warn' }),
    );
    return true;
  }

  close() {
    this.closed = true;
    for (const slot of this.slots.values()) this.invalidate(slot);
  }
}

interface CatalogContextValue {
  engine: CatalogEngine;
  api: ArtifactCatalogApi;
}

const ArtifactCatalogContext = createContext<CatalogContextValue | null>(null);

export interface ArtifactCatalogProviderProps {
  sources: readonly CatalogSource[];
  trees: Readonly<Record<string, readonly Workspace[]>>;
  here: CatalogHere;
  focus: string | null;
  setFocus: (id: string | null) => void;
  openBrowser: (focus?: string) => void;
  showSession: (target: SessionTarget) => void;
  children: ReactNode;
}

const appHasFocus = () => typeof document === 'undefined' || document.hasFocus();

export function ArtifactCatalogProvider(props: ArtifactCatalogProviderProps) {
  const toasts = useToasts();
  const [engine] = useState(
    () =>
      new CatalogEngine({
        toast: (toast) => void toasts.push(toast),
        notice: (toast, tag) => {
          toasts.push(toast);
          if (!appHasFocus())
            void sendDesktopNotification(toast.title, toast.detail ?? '', tag).catch(() => false);
        },
      }),
  );
  const { openBrowser } = props;
  useEffect(() => {
    engine.setShowBrowser(() => openBrowser());
  }, [engine, openBrowser]);
  useEffect(() => () => engine.close(), [engine]);
  useEffect(() => onArtifactsChanged(engine.onEvent), [engine]);
  const { sources } = props;
  useEffect(() => engine.setSources(sources), [engine, sources]);
  const version = useSyncExternalStore(engine.subscribe, engine.snapshot);

  const { trees, here, focus, setFocus, showSession } = props;
  const api = useMemo<ArtifactCatalogApi>(() => {
    const online = sources.filter((s) => s.online && s.request !== null);
    const rows: CatalogRow[] = [];
    let loaded = false;
    const unreachable: string[] = [];
    for (const source of online) {
      const list = engine.listOf(source.id);
      if (list.answered) loaded = true;
      if (list.failed && !list.answered) unreachable.push(source.name || source.id);
      if (list.items === null) continue;
      const workspaces = Object.hasOwn(trees, source.id) ? (trees[source.id] ?? []) : [];
      rows.push(
        ...catalogRows(
          { machineId: source.id, machineName: source.name, workspaces },
          list.items,
          here,
        ),
      );
    }
    return {
      rows: sortByUpdated(rows),
      loaded,
      unreachable,
      machineCount: online.length,
      focus,
      setFocus,
      want: engine.want,
      openBrowser,
      open: (row) => engine.openRow(row, showSession),
      remove: (row) => engine.removeItem(row.machineId, row.item),
      unshare: (row) => engine.unshareItem(row.machineId, row.item),
      showSession: (row) => {
        const tabId = row.session?.tabId ?? null;
        if (tabId === null) return false;
        showSession({ machineId: row.machineId, workspaceId: row.item.workspace_id, tabId });
        return true;
      },
    };
    // The engine's version moves whenever a list lands.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engine, version, sources, trees, here, focus, setFocus, openBrowser, showSession]);
  const value = useMemo(() => ({ engine, api }), [engine, api]);
  return (
    <ArtifactCatalogContext.Provider value={value}>
      {props.children}
    </ArtifactCatalogContext.Provider>
  );
}

/** The catalog, with the caller counted as a reader while mounted; null outside the app shell. */
export function useArtifactCatalog(): ArtifactCatalogApi | null {
  const value = useContext(ArtifactCatalogContext);
  const engine = value?.engine ?? null;
  useEffect(() => engine?.want(), [engine]);
  return value?.api ?? null;
}

/** Opens the browser on an artifact without reading the catalog; null outside the app shell. */
export function useArtifactBrowserOpener(): ((artifactId?: string) => void) | null {
  return useContext(ArtifactCatalogContext)?.api.openBrowser ?? null;
}
