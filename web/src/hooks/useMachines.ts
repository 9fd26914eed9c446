// The one owner of the machine list and the connection pool: the page calls `useMachines` once
// and hands its answer to every view.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from 'react';
import type { SocketDeps } from '../core/reconnectingSocket';
import { ConnectionPool, STALE_AFTER_HIDDEN_MS, type MachineConnection } from '../machines/pool';
import { installNativeAdminSocket } from '../machines/nativeAdmin';
import { withPeekConnection } from '../machines/peek';
import type {
  DaemonInstallProgress,
  DiscoveredMachine,
  LocalDaemonTarget,
  Machine,
  MachineConnState,
} from '../machines/records';
import {
  clearRetiredLastMachine,
  defaultLocalEntries,
  facadeMachineId,
  MachineRegistry,
  type EnrolInput,
  type PairInput,
} from '../machines/registry';
import { LOCAL_MACHINE_ID } from '../machines/localIds';
import {
  machineDisplayNames,
  machineNameOffers,
  markNameOffered,
  ownNamedMachines,
  readMachineNames,
  rememberMachineName,
  rememberNameOffered,
  upsertMachineName,
  type MachineNames,
} from '../machines/names';
import { createDaemonInstallApi, type DaemonInstallApi } from '../machines/installDaemon';
import { detectTransport, type MachineTransport } from '../machines/transport';
import { deviceFeatures, socketsGoStaleInBackground } from '../core/platform';
import { browserDeps } from './browserDeps';
import { useDrawnSnapshot } from './drawnSnapshot';

export interface MachinesApi {
  /** Every listed machine under its display name, collisions told apart. */
  machines: Machine[];
  /** The same machines under their own names only, "" for one never heard from. */
  ownNamedMachines: Machine[];
  states: Readonly<Record<string, MachineConnState>>;
  /** What the native shell said of each machine in "error" (a refused handshake, say). */
  stateDetails: Readonly<Record<string, string>>;
  facadeId: string;
  activeBase: string | null;
  connections: Readonly<Record<string, MachineConnection>>;
  pool: ConnectionPool;
  canPair: boolean;
  canInstallDaemon: boolean;
  localPresent: boolean;
  ready: boolean;
  hiddenLocals: Machine[];
  peekBase: ((id: string) => Promise<string>) | null;
  discoverMachines: (() => Promise<DiscoveredMachine[]>) | null;
  error: string | null;
  /** The one-time pairing-name offers by machine id. */
  nameOffers: Readonly<Record<string, string>>;
  /** Records what a machine said it is called. */
  rememberName(id: string, name: string, isDefault: boolean | null | undefined): void;
  dismissNameOffer(id: string): void;
  pair(input: PairInput): Promise<Machine>;
  remove(id: string): Promise<void>;
  revealLocal(id?: string): void;
  localDaemonTargets(): Promise<LocalDaemonTarget[]>;
  installLocalDaemon(
    targetId: string,
    onProgress?: (p: DaemonInstallProgress) => void,
  ): Promise<unknown>;
  uninstallLocalDaemon(targetId: string): Promise<unknown>;
  /** The install offer's calls over the registry. */
  daemonInstall: DaemonInstallApi;
  enrolment: {
    deviceEnrollKey(): Promise<unknown>;
    enrol(input: EnrolInput): Promise<Machine>;
  } | null;
}

export function defaultRegistry(deps: SocketDeps = browserDeps): MachineRegistry {
  const transport = detectTransport();
  if (transport !== null) installNativeAdminSocket(transport);
  return new MachineRegistry({
    transport,
    locals: defaultLocalEntries(transport, deps),
    peek: (url, run) => withPeekConnection(url, run, deps),
  });
}

interface RegistrySnapshot {
  machines: Machine[];
  states: Readonly<Record<string, MachineConnState>>;
  stateDetails: Readonly<Record<string, string>>;
  lastError: string | null;
  localPresent: boolean;
  hiddenLocals: Machine[];
  ready: boolean;
}

function snapshotOf(registry: MachineRegistry): RegistrySnapshot {
  return {
    machines: registry.machines,
    states: registry.states,
    stateDetails: registry.stateDetails,
    lastError: registry.lastError,
    localPresent: registry.localPresent,
    hiddenLocals: registry.hiddenLocals,
    ready: registry.ready,
  };
}

/** The pool for the lifetime of the view that owns it, synced with every change of the list. */
export function useConnectionPool(
  machines: readonly Machine[],
  connector: MachineRegistry,
  deps: SocketDeps,
): ConnectionPool {
  const [pool] = useState(() => new ConnectionPool(connector, deps));
  useEffect(() => {
    pool.sync(machines);
  }, [pool, machines]);
  useEffect(() => () => pool.dispose(), [pool]);
  useEffect(() => {
    const staleInBackground = socketsGoStaleInBackground();
    let hiddenAt: number | null = null;
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') {
        hiddenAt = Date.now();
        return;
      }
      const hiddenMs = hiddenAt === null ? 0 : Date.now() - hiddenAt;
      hiddenAt = null;
      pool.wake(staleInBackground && hiddenMs >= STALE_AFTER_HIDDEN_MS);
    };
    const onOnline = () => pool.wake(staleInBackground);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('online', onOnline);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('online', onOnline);
    };
  }, [pool]);
  return pool;
}

// Placeholders a device name may be, which are no host name.
const PLACEHOLDER_DEVICE_NAMES: ReadonlySet<string> = new Set([
  'Tarvo web client',
  'Tarvo client',
  'Android phone',
]);

/** This computer's host name from the native side, or none (no native side, a placeholder, a failure). */
async function askHostName(transport: MachineTransport | null): Promise<string | null> {
  if (transport === null) return null;
  try {
    const answer = await transport.invoke('local_device_name');
    const name = typeof answer === 'string' ? answer.trim() : '';
    return name === '' || PLACEHOLDER_DEVICE_NAMES.has(name) ? null : name;
  } catch {
    return null;
  }
}

/** Every listed machine and hidden local machine under its display name, resolved together. */
function displayNamed(
  machines: readonly Machine[],
  hidden: readonly Machine[],
  names: MachineNames,
  hostName: string | null,
): { machines: Machine[]; hiddenLocals: Machine[] } {
  const all = [...machines, ...hidden];
  const shown = machineDisplayNames(all, names, hostName);
  const named = all.map((m, i) => {
    const name = shown[i] ?? m.name;
    return name === m.name ? m : { ...m, name };
  });
  return { machines: named.slice(0, machines.length), hiddenLocals: named.slice(machines.length) };
}

export function useMachines(
  makeRegistry: () => MachineRegistry = defaultRegistry,
  deps: SocketDeps = browserDeps,
): MachinesApi {
  const [registry] = useState(makeRegistry);
  const [snapshot, setSnapshot] = useState(() => snapshotOf(registry));

  useEffect(() => {
    const off = registry.subscribe(() => setSnapshot(snapshotOf(registry)));
    clearRetiredLastMachine();
    registry.start().catch(() => {});
    return () => {
      off();
      registry.stop();
    };
  }, [registry]);

  const pool = useConnectionPool(snapshot.machines, registry, deps);

  const [names, setNames] = useState<MachineNames>(readMachineNames);
  const namesRef = useRef(names);
  const [hostName, setHostName] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void askHostName(registry.transport).then((name) => {
      if (live) setHostName(name);
    });
    return () => {
      live = false;
    };
  }, [registry]);
  // The memory is what renders; storage is read, changed and written back beside it, so a window
  // whose storage refuses still keeps every name it heard this run.
  const rememberName = useCallback(
    (id: string, name: string, isDefault: boolean | null | undefined) => {
      const next = upsertMachineName(namesRef.current, id, name, isDefault);
      if (next === namesRef.current) return;
      rememberMachineName(id, name, isDefault);
      namesRef.current = next;
      setNames(next);
    },
    [],
  );
  const dismissNameOffer = useCallback((id: string) => {
    const next = markNameOffered(namesRef.current, id);
    if (next === namesRef.current) return;
    rememberNameOffered(id);
    namesRef.current = next;
    setNames(next);
  }, []);
  const named = useMemo(
    () => displayNamed(snapshot.machines, snapshot.hiddenLocals, names, hostName),
    [snapshot.machines, snapshot.hiddenLocals, names, hostName],
  );
  const ownNamed = useMemo(
    () => ownNamedMachines(snapshot.machines, names),
    [snapshot.machines, names],
  );
  const nameOffers = useMemo(
    () => machineNameOffers(snapshot.machines, names),
    [snapshot.machines, names],
  );
  // State frames are drawn as transitions, so a scroll or a key press is drawn between them.
  const connections = useDrawnSnapshot(pool);

  const facadeId = snapshot.ready ? facadeMachineId(snapshot.machines) : LOCAL_MACHINE_ID;
  const lastFacade = useRef<string | null>(null);
  useEffect(() => {
    if (lastFacade.current === facadeId) return;
    lastFacade.current = facadeId;
    pool.retryNow(facadeId);
  }, [pool, facadeId]);

  const facadeListed = snapshot.ready && snapshot.machines.some((m) => m.id === facadeId);
  const facade = facadeListed ? connections[facadeId] : undefined;

  const operations = useMemo(() => {
    const remote = registry.isRemoteCapable;
    return {
      pair: (input: PairInput) => registry.pair(input),
      remove: (id: string) => registry.remove(id),
      revealLocal: (id?: string) => {
        registry.revealLocal(id);
        pool.retryNow(id ?? LOCAL_MACHINE_ID);
      },
      localDaemonTargets: () => registry.localDaemonTargets(),
      installLocalDaemon: (targetId: string, onProgress?: (p: DaemonInstallProgress) => void) =>
        registry.installLocalDaemon(targetId, onProgress),
      uninstallLocalDaemon: (targetId: string) => registry.uninstallLocalDaemon(targetId),
      daemonInstall: createDaemonInstallApi(registry),
      peekBase: remote ? (id: string) => registry.peekBase(id) : null,
      discoverMachines:
        remote && deviceFeatures().tailnetDiscovery ? () => registry.discoverMachines() : null,
      enrolment: remote
        ? {
            deviceEnrollKey: () => registry.deviceEnrollKey(),
            enrol: (input: EnrolInput) => registry.enrol(input),
          }
        : null,
    };
  }, [registry, pool]);

  return {
    machines: named.machines,
    ownNamedMachines: ownNamed,
    states: snapshot.states,
    stateDetails: snapshot.stateDetails,
    facadeId,
    activeBase: facade?.base ?? null,
    connections,
    pool,
    canPair: registry.isRemoteCapable,
    canInstallDaemon: registry.canInstallDaemon,
    localPresent: snapshot.localPresent,
    ready: snapshot.ready,
    hiddenLocals: named.hiddenLocals,
    error: facade?.connectError ?? snapshot.lastError,
    nameOffers,
    rememberName,
    dismissNameOffer,
    ...operations,
  };
}

// ---- view contexts -------------------------------------------------------------------------

/** The client machine id of the panes rendered below; none outside a machine's session view. */
export const PaneMachineContext = createContext<string | null>(null);

export function usePaneMachine(): string | null {
  return useContext(PaneMachineContext);
}

const memoryFlags = new Map<string, boolean>();
const flagReaders = new Set<() => void>();

function storedFlag(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function readFlag(key: string, fallback: boolean): boolean {
  const remembered = memoryFlags.get(key);
  if (remembered !== undefined) return remembered;
  const stored = storedFlag(key);
  return stored === '1' ? true : stored === '0' ? false : fallback;
}

/** Remembers a yes/no choice of this device; kept in memory for this run where storage refuses. */
export function setDeviceFlag(key: string, value: boolean): void {
  try {
    localStorage.setItem(key, value ? '1' : '0');
    memoryFlags.delete(key);
  } catch {
    memoryFlags.set(key, value);
  }
  for (const l of [...flagReaders]) l();
}

export function useDeviceFlag(key: string, fallback: boolean): boolean {
  return useSyncExternalStore(
    (l) => {
      flagReaders.add(l);
      return () => {
        flagReaders.delete(l);
      };
    },
    () => readFlag(key, fallback),
  );
}
