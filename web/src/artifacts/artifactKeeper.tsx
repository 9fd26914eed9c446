// The keeper of artifact pages for one machine view. A mount address serves its page once, and
// a frame moved in the document reloads, so a page does not belong to its pane: the keeper owns
// each page's state, bridge and frame in one layer that never moves, and lays each frame over
// the slot its pane draws. A pane off screen hides its frame and keeps it loaded.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { hasDaemonFeature } from '../core/hello';
import type { ControlRequester } from '../core/types/connection';
import { ScopesContext } from '../hooks/scopes';
import type { ArtifactPaneHost } from '../platform/pluginPanes';
import type { Digest } from './artifactLoader';
import { DATA_FEATURE, pageReadsHideViewer } from './pageRelay';
import { useArtifactBridge } from './useArtifactBridge';
import { useArtifactPane, type ArtifactPaneState } from './useArtifactPane';
import './artifacts.css';

export const KEPT_PAGES = 3;

export interface KeptInput {
  workspaceId: string;
  artifactId: string;
  paneId: string;
  paneTitle: string;
  request: ControlRequester | null;
  host: ArtifactPaneHost | null;
  digest?: Digest;
}

export interface KeptState {
  pane: ArtifactPaneState;
  left: boolean;
}

export interface KeptPageEntry {
  key: string;
  generation: number;
  input: KeptInput;
}

interface Entry extends KeptPageEntry {
  holders: number;
  lastUse: number;
  state: KeptState | null;
  placer: (() => void) | null;
}

export function pageKeyOf(input: Pick<KeptInput, 'workspaceId' | 'paneId' | 'artifactId'>) {
  return `${input.workspaceId}/${input.paneId}/${input.artifactId}`;
}

const INPUT_KEYS: readonly (keyof KeptInput)[] = [
  'workspaceId',
  'artifactId',
  'paneId',
  'paneTitle',
  'request',
  'host',
  'digest',
];

export class ArtifactKeeperStore {
  private readonly entries = new Map<string, Entry>();
  private readonly slots = new Map<string, HTMLElement>();
  private readonly listeners = new Set<() => void>();
  private readonly stateListeners = new Map<string, Set<() => void>>();
  private uses = 0;
  private generations = 0;
  private request: ControlRequester | null | undefined = undefined;
  private trimQueued = false;
  private snapshot: readonly KeptPageEntry[] = [];
  constructor(
    readonly capacity: number = KEPT_PAGES,
    /** The machine whose pages these are: events another machine carried are ignored. */
    readonly machineId?: string,
  ) {}

  hold(key: string, input: KeptInput): () => void {
    const existing = this.entries.get(key);
    // A page that left its frame is never shown again: shown again, it loads afresh.
    if (existing !== undefined && existing.holders === 0 && existing.state?.left === true) {
      this.entries.delete(key);
      this.announce();
      this.tellState(key);
    }
    const entry = this.entries.get(key);
    if (entry !== undefined) {
      entry.holders += 1;
      entry.lastUse = ++this.uses;
    } else {
      this.entries.set(key, {
        key,
        generation: ++this.generations,
        input: this.request !== undefined ? { ...input, request: this.request } : input,
        holders: 1,
        lastUse: ++this.uses,
        state: null,
        placer: null,
      });
      this.announce();
      this.queueTrim();
    }
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const held = this.entries.get(key);
      if (held === undefined) return;
      held.holders = Math.max(0, held.holders - 1);
      held.lastUse = ++this.uses;
      this.queueTrim();
    };
  }

  update(key: string, input: KeptInput): void {
    const entry = this.entries.get(key);
    if (entry === undefined) return;
    const next = this.request !== undefined ? { ...input, request: this.request } : input;
    if (INPUT_KEYS.every((k) => entry.input[k] === next[k])) return;
    entry.input = next;
    this.announce();
  }

  setRequest(request: ControlRequester | null): void {
    this.request = request;
    let changed = false;
    for (const entry of this.entries.values()) {
      if (entry.input.request === request) continue;
      entry.input = { ...entry.input, request };
      changed = true;
    }
    if (changed) this.announce();
  }

  setSlot(key: string, slot: HTMLElement | null): void {
    if (slot === null) this.slots.delete(key);
    else this.slots.set(key, slot);
    this.place(key);
  }

  slotOf(key: string): HTMLElement | null {
    return this.slots.get(key) ?? null;
  }

  place(key: string): void {
    this.entries.get(key)?.placer?.();
  }

  setPlacer(key: string, placer: (() => void) | null): void {
    const entry = this.entries.get(key);
    if (entry !== undefined) entry.placer = placer;
  }

  publish(key: string, state: KeptState): void {
    const entry = this.entries.get(key);
    if (entry === undefined) return;
    entry.state = state;
    this.tellState(key);
    if (state.left && entry.holders === 0) this.queueTrim();
  }

  state(key: string): KeptState | null {
    return this.entries.get(key)?.state ?? null;
  }

  subscribeState(key: string, listener: () => void): () => void {
    let set = this.stateListeners.get(key);
    if (set === undefined) {
      set = new Set();
      this.stateListeners.set(key, set);
    }
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.stateListeners.delete(key);
    };
  }

  /** Drops unheld pages of panes no longer in the machine's tree. */
  prune(alive: ReadonlySet<string>): void {
    let dropped = false;
    for (const [key, entry] of [...this.entries]) {
      if (entry.holders > 0 || alive.has(entry.input.paneId)) continue;
      this.entries.delete(key);
      dropped = true;
    }
    if (dropped) this.announce();
  }

  pages = (): readonly KeptPageEntry[] => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  trim(): void {
    let dropped = false;
    for (const [key, entry] of [...this.entries])
      if (entry.holders === 0 && entry.state?.left === true) {
        this.entries.delete(key);
        dropped = true;
      }
    while (this.entries.size > this.capacity) {
      let oldest: Entry | null = null;
      for (const entry of this.entries.values())
        if (entry.holders === 0 && (oldest === null || entry.lastUse < oldest.lastUse))
          oldest = entry;
      if (oldest === null) break;
      this.entries.delete(oldest.key);
      dropped = true;
    }
    for (const entry of this.entries.values()) if (entry.holders === 0) entry.placer?.();
    if (dropped) this.announce();
  }

  private queueTrim(): void {
    if (this.trimQueued) return;
    this.trimQueued = true;
    // After the current update: a pane that moves lets go and holds again within it.
    queueMicrotask(() => {
      this.trimQueued = false;
      this.trim();
    });
  }

  private announce(): void {
    this.snapshot = [...this.entries.values()].map(({ key, generation, input }) => ({
      key,
      generation,
      input,
    }));
    for (const l of [...this.listeners]) l();
  }

  private tellState(key: string): void {
    for (const l of [...(this.stateListeners.get(key) ?? [])]) l();
  }
}

const KeeperContext = createContext<ArtifactKeeperStore | null>(null);

export function useArtifactKeeper(): ArtifactKeeperStore | null {
  return useContext(KeeperContext);
}

/** A pane's hold on its page: the page's state (none until it answered) and the slot's ref. */
export function useKeptPage(
  store: ArtifactKeeperStore,
  input: KeptInput,
): { state: KeptState | null; slotRef: (element: HTMLElement | null) => void } {
  const key = pageKeyOf(input);
  const latest = useRef(input);
  useLayoutEffect(() => {
    latest.current = input;
  });
  useLayoutEffect(() => store.hold(key, latest.current), [store, key]);
  useLayoutEffect(() => {
    store.update(key, input);
  });
  // Every redraw of the pane may have moved the slot without changing its size.
  useLayoutEffect(() => {
    store.place(key);
  });
  const state = useSyncExternalStore(
    useCallback((listener) => store.subscribeState(key, listener), [store, key]),
    () => store.state(key),
  );
  const slotRef = useCallback(
    (element: HTMLElement | null) => store.setSlot(key, element),
    [store, key],
  );
  return { state, slotRef };
}

function hide(box: HTMLElement) {
  if (box.contains(document.activeElement)) (document.activeElement as HTMLElement).blur?.();
  box.inert = true;
  box.setAttribute('aria-hidden', 'true');
  box.style.visibility = 'hidden';
}

function KeptPage({
  store,
  entry,
  layer,
}: {
  store: ArtifactKeeperStore;
  entry: KeptPageEntry;
  layer: React.RefObject<HTMLDivElement | null>;
}) {
  const { key, input } = entry;
  const daemon = useContext(ScopesContext);
  const pane = useArtifactPane({
    workspaceId: input.workspaceId,
    artifactId: input.artifactId,
    request: input.request,
    host: input.host,
    ...(input.digest !== undefined ? { digest: input.digest } : {}),
    ...(store.machineId !== undefined ? { machineId: store.machineId } : {}),
  });
  const frame = useRef<HTMLIFrameElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const view = pane.view;
  const token = view.kind === 'ready' ? view.token : null;
  const [hideViewer] = useState(() => pageReadsHideViewer(navigator));
  const bridge = useArtifactBridge(frame, token, {
    workspaceId: input.workspaceId,
    artifactId: input.artifactId,
    request: input.request,
    available: hasDaemonFeature(daemon, DATA_FEATURE),
    hideViewer,
  });
  const left = bridge.left;

  useLayoutEffect(() => {
    store.publish(key, { pane, left });
  });

  const placer = useCallback(() => {
    const element = box.current;
    if (element === null) return;
    const slot = store.slotOf(key);
    const rect = slot?.isConnected === true ? slot.getBoundingClientRect() : null;
    if (slot === null || rect === null || rect.width === 0 || rect.height === 0) {
      hide(element);
      return;
    }
    const origin = layer.current?.getBoundingClientRect() ?? { left: 0, top: 0 };
    element.inert = false;
    element.removeAttribute('aria-hidden');
    element.style.visibility = '';
    element.style.left = `${rect.left - origin.left}px`;
    element.style.top = `${rect.top - origin.top}px`;
    element.style.width = `${rect.width}px`;
    element.style.height = `${rect.height}px`;
    if (slot.closest('.session-body[data-frozen]') !== null) element.dataset.frozen = 'true';
    else delete element.dataset.frozen;
  }, [store, key, layer]);

  useLayoutEffect(() => {
    store.setPlacer(key, placer);
    return () => store.setPlacer(key, null);
  }, [store, key, placer]);
  useLayoutEffect(() => placer());

  const slot = store.slotOf(key);
  useEffect(() => {
    const again = () => placer();
    window.addEventListener('resize', again);
    window.addEventListener('scroll', again, true);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(again);
    if (slot !== null) observer?.observe(slot);
    return () => {
      window.removeEventListener('resize', again);
      window.removeEventListener('scroll', again, true);
      observer?.disconnect();
    };
  }, [placer, slot]);

  if (view.kind !== 'ready' || left) return null;
  const title =
    pane.record !== null && pane.record.title !== ''
      ? pane.record.title
      : input.paneTitle !== ''
        ? input.paneTitle
        : 'Artifact';
  return (
    <div ref={box} className="artifact-kept" data-page-key={key}>
      <iframe
        key={view.token}
        ref={frame}
        className="pane-frame"
        sandbox="allow-scripts"
        src={view.url}
        title={title}
        referrerPolicy="no-referrer"
        onLoad={() => bridge.onFrameLoad(view.token)}
        onFocus={() =>
          store.slotOf(key)?.dispatchEvent(new FocusEvent('focusin', { bubbles: true }))
        }
      />
    </div>
  );
}

function KeptLayer({ store }: { store: ArtifactKeeperStore }) {
  const pages = useSyncExternalStore(store.subscribe, store.pages);
  const layer = useRef<HTMLDivElement>(null);
  return (
    <div ref={layer} className="artifact-layer">
      {pages.map((entry) => (
        <KeptPage
          key={`${entry.key}#${entry.generation}`}
          store={store}
          entry={entry}
          layer={layer}
        />
      ))}
    </div>
  );
}

export interface ArtifactKeeperProps {
  children?: ReactNode;
  request?: ControlRequester | null;
  /** The pane ids of the machine's tree; null while the tree has not arrived. */
  alive?: ReadonlySet<string> | null;
  capacity?: number;
  machineId?: string;
}

export function ArtifactKeeper(props: ArtifactKeeperProps) {
  // The shell keys a keeper by its machine, so the machine never changes under one store.
  const [store] = useState(
    () => new ArtifactKeeperStore(props.capacity ?? KEPT_PAGES, props.machineId),
  );
  const { request, alive } = props;
  useLayoutEffect(() => {
    if (request !== undefined) store.setRequest(request);
  }, [store, request]);
  useEffect(() => {
    if (alive != null) store.prune(alive);
  }, [store, alive]);
  return (
    <KeeperContext.Provider value={store}>
      {props.children}
      <KeptLayer store={store} />
    </KeeperContext.Provider>
  );
}

/** Every pane id of a machine's tree: the panes whose kept pages may stay. */
export function paneIdsOf(
  workspaces: readonly { tabs: readonly { panes: readonly { id: string }[] }[] }[],
): ReadonlySet<string> {
  const ids = new Set<string>();
  for (const workspace of workspaces)
    for (const tab of workspace.tabs) for (const pane of tab.panes) ids.add(pane.id);
  return ids;
}
