// The page's list of machines: the built-in local daemons of this computer followed by the
// paired machines of the native store, their connection states from "machine-state", and the
// native machine commands. It also resolves each machine's socket base for the pool.

import { capabilities } from '../core/platform';
import {
  controlUrl,
  LOCAL_WINDOWS_WS_BASE,
  localWsBase as pageLocalWsBase,
  spliceWsBase,
} from '../core/protocol';
import type { SocketDeps } from '../core/reconnectingSocket';
import { asObject } from '../core/shape';
import type { DaemonInfo } from '../core/hello';
import type { LiveRequest } from './identities';
import { localTransportBase } from './nativeAdmin';
import {
  parseDiscovered,
  parseInstallProgress,
  parseMachineStateEvent,
  readLocalDaemonTargets,
  readMachine,
  readMachineList,
  type DaemonInstallProgress,
  type DiscoveredMachine,
  type LocalDaemonTarget,
  type Machine,
  type MachineConnState,
} from './records';
import { isLocalMachineId, LOCAL_MACHINE_ID, LOCAL_WINDOWS_MACHINE_ID } from './localIds';
import type { MachineTransport } from './transport';
import { pairErrorFrom } from '../pairing/pairErrors';

export const NATIVE_TARGET_ID = 'native';
export const LOCAL_DAEMON_NAME = 'Local daemon';
export const LOCAL_PROBE_INTERVAL_MS = 5_000;
export const LOCAL_PROBE_TIMEOUT_MS = 2_000;
export const HIDDEN_LOCALS_KEY = 'tarvo.hiddenLocalMachines';
export const LAST_MACHINE_KEY = 'tarvo.lastMachine';

export const NO_BRIDGE = 'remote machines need the Tarvo desktop app';
export const NO_LOCAL_DAEMON = 'no daemon on this machine';
export const NO_INSTALL_TRANSPORT = 'Installing the daemon needs the desktop app';
export const NO_INSTALL_ON_PHONE = 'A phone runs no daemon of its own';
export const REMOVE_REVOKES_NOTE = 'Also revokes this device on the host.';
export const REMOVE_OFFLINE_NOTE =
  'Not answering, so the host keeps listing this device until it is revoked there.';
export const REVOKED_BUT_NOT_REMOVED =
  'This device was revoked on the host, but removing the machine here failed. Remove it again.';

export const ENROL_ERROR_CODES = [
  'not_preauthorized',
  'unreachable',
  'no_answer',
  'ca_mismatch',
] as const;
export type EnrolErrorCode = (typeof ENROL_ERROR_CODES)[number];

// ---- local machines ------------------------------------------------------------------------

export interface LocalEndpoint {
  machine: Machine;
  wsBase: string;
}

function portOf(base: string): number {
  const port = Number(new URL(base).port);
  return Number.isInteger(port) ? port : 0;
}

export function localMachine(id: string, wsBase: string): Machine {
  return {
    id,
    name: LOCAL_DAEMON_NAME,
    host: '127.0.0.1',
    port: portOf(wsBase),
    caFingerprint: '',
  };
}

/** The local daemons a client lists, in list order. */
export function localEndpoints(
  windowsDesktop: boolean,
  hasLocalDaemon: boolean,
  linuxBase: string = pageLocalWsBase(),
): LocalEndpoint[] {
  if (!hasLocalDaemon) return [];
  const local = { machine: localMachine(LOCAL_MACHINE_ID, linuxBase), wsBase: linuxBase };
  if (!windowsDesktop) return [local];
  return [
    local,
    {
      machine: localMachine(LOCAL_WINDOWS_MACHINE_ID, LOCAL_WINDOWS_WS_BASE),
      wsBase: LOCAL_WINDOWS_WS_BASE,
    },
  ];
}

interface NavigatorLike {
  platform?: unknown;
  userAgentData?: unknown;
}

export function navigatorPlatform(
  nav: NavigatorLike | undefined = typeof navigator === 'undefined' ? undefined : navigator,
): string {
  if (nav === undefined) return '';
  const data = asObject(nav.userAgentData);
  if (data !== null && typeof data.platform === 'string') return data.platform;
  return typeof nav.platform === 'string' ? nav.platform : '';
}

export function isWindowsPlatform(nav?: NavigatorLike): boolean {
  return /win/i.test(navigatorPlatform(nav));
}

export function hasLocalDaemonPlatform(): boolean {
  return capabilities().localDaemon;
}

export function isWindowsDesktopClient(hasBridge: boolean, nav?: NavigatorLike): boolean {
  return hasBridge && isWindowsPlatform(nav) && hasLocalDaemonPlatform();
}

export function localMachineForTarget(kind: 'native' | 'wsl', windowsDesktop: boolean): string {
  return kind === 'native' && windowsDesktop ? LOCAL_WINDOWS_MACHINE_ID : LOCAL_MACHINE_ID;
}

export type LocalTargetPick =
  { kind: 'none' } | { kind: 'several' } | { kind: 'target'; target: LocalDaemonTarget };

export function localTargetFor(
  id: string,
  targets: readonly LocalDaemonTarget[],
  windowsDesktop: boolean,
): LocalTargetPick {
  // Off the Windows desktop the local machine is the native daemon alone: a WSL distribution's
  // daemon there is no machine of this list, and removing it would leave the listed one running.
  const fits = targets.filter(
    (t) =>
      t.available &&
      (windowsDesktop || t.kind === 'native') &&
      localMachineForTarget(t.kind, windowsDesktop) === id,
  );
  const [only] = fits;
  if (only === undefined) return { kind: 'none' };
  return fits.length > 1 ? { kind: 'several' } : { kind: 'target', target: only };
}

/**
 * For the WSL machine of the Windows desktop client only: the id of the one available WSL target
 * that is not Docker Desktop's own; null when there are none or several.
 */
export function mountDistro(
  machineId: string,
  targets: readonly LocalDaemonTarget[],
  windowsDesktop: boolean,
): string | null {
  if (!windowsDesktop || machineId !== LOCAL_MACHINE_ID) return null;
  const fits = targets.filter(
    (t) => t.kind === 'wsl' && t.available && !t.id.toLowerCase().startsWith('docker-desktop'),
  );
  return fits.length === 1 ? fits[0]!.id : null;
}

export function isRemovableMachine(id: string, canAddBack: boolean): boolean {
  return !isLocalMachineId(id) || canAddBack;
}

/** The machine this device's own work goes through: the first listed local machine, else the first listed, else "local". */
export function facadeMachineId(machines: readonly Machine[]): string {
  return (machines.find((m) => isLocalMachineId(m.id)) ?? machines[0])?.id ?? LOCAL_MACHINE_ID;
}

export function enrolErrorCode(error: unknown): EnrolErrorCode | null {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : null;
  return text !== null && (ENROL_ERROR_CODES as readonly string[]).includes(text)
    ? (text as EnrolErrorCode)
    : null;
}

// ---- web storage ---------------------------------------------------------------------------

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function readStored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeStored(key: string, value: string | null): void {
  try {
    const s = storage();
    if (value === null) s?.removeItem(key);
    else s?.setItem(key, value);
  } catch {
    // A refused write is ignored.
  }
}

export function readHiddenLocals(): Set<string> {
  const text = readStored(HIDDEN_LOCALS_KEY);
  if (text === null || text === '') return new Set();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return new Set();
  }
  if (!Array.isArray(parsed)) return new Set();
  return new Set(parsed.filter((v): v is string => typeof v === 'string' && isLocalMachineId(v)));
}

function writeHiddenLocals(hidden: ReadonlySet<string>): void {
  writeStored(HIDDEN_LOCALS_KEY, hidden.size === 0 ? null : JSON.stringify([...hidden]));
}

export function hideLocal(hidden: Set<string>, id: string): void {
  if (!isLocalMachineId(id)) return;
  hidden.add(id);
  writeHiddenLocals(hidden);
}

export function unhideLocal(hidden: Set<string>, id: string): void {
  if (!hidden.delete(id)) return;
  writeHiddenLocals(hidden);
}

export function clearRetiredLastMachine(): void {
  writeStored(LAST_MACHINE_KEY, null);
}

// ---- local presence ------------------------------------------------------------------------

/**
 * One probe: the control socket opening is the answer yes; nothing is ever sent. Nothing by the
 * deadline answers no, but the socket is given until the next probe is due: on a busy computer
 * the page may read the opening only after its own timer, and a daemon that did answer then
 * counts through `late` rather than staying unlisted for another interval.
 */
export function probeLocalDaemon(
  deps: SocketDeps,
  base: string,
  late: () => void = () => {},
): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    let socket: ReturnType<SocketDeps['createSocket']> | null = null;
    let timer: number | null = null;
    const end = () => {
      if (timer !== null) deps.clearTimer(timer);
      timer = null;
      if (socket) {
        socket.onopen = socket.onclose = socket.onerror = null;
        try {
          socket.close();
        } catch {
          // already gone
        }
      }
    };
    const answer = (yes: boolean) => {
      if (answered) return;
      answered = true;
      resolve(yes);
    };
    timer = deps.setTimer(() => {
      answer(false);
      // Waiting on for a late opening ends before the next probe starts: one socket at a time.
      timer = deps.setTimer(end, LOCAL_PROBE_INTERVAL_MS);
    }, LOCAL_PROBE_TIMEOUT_MS);
    try {
      socket = deps.createSocket(controlUrl(base));
    } catch {
      end();
      answer(false);
      return;
    }
    socket.onopen = () => {
      end();
      if (answered) late();
      else answer(true);
    };
    socket.onerror = socket.onclose = () => {
      end();
      answer(false);
    };
  });
}

export interface ProbeDeps {
  /** Answers whether the daemon answered in time; `late` is called when it answers after that. */
  probe: (late: () => void) => Promise<boolean>;
  setTimer: SocketDeps['setTimer'];
  clearTimer: SocketDeps['clearTimer'];
}

export class LocalPresence {
  private isPresent: boolean;
  private readonly listeners = new Set<() => void>();
  private starting: Promise<void> | null = null;
  private timer: number | null = null;
  private generation = 0;

  constructor(private readonly deps: ProbeDeps | null) {
    this.isPresent = deps === null;
  }

  get present(): boolean {
    return this.isPresent;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  start(): Promise<void> {
    if (this.deps === null || this.isPresent) return Promise.resolve();
    this.starting ??= this.probeOnce(this.generation);
    return this.starting;
  }

  reveal(): void {
    this.mark();
  }

  stop(): void {
    this.generation += 1;
    this.starting = null;
    this.cancelTimer();
  }

  private async probeOnce(generation: number): Promise<void> {
    const deps = this.deps;
    if (deps === null) return;
    const answer = await deps
      .probe(() => {
        if (generation === this.generation) this.mark();
      })
      .catch(() => false);
    if (generation !== this.generation || this.isPresent) return;
    if (answer) {
      this.mark();
      return;
    }
    this.timer = deps.setTimer(() => {
      this.timer = null;
      if (generation === this.generation && !this.isPresent) void this.probeOnce(generation);
    }, LOCAL_PROBE_INTERVAL_MS);
  }

  private mark(): void {
    if (this.isPresent) return;
    this.isPresent = true;
    this.cancelTimer();
    for (const l of [...this.listeners]) l();
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.deps?.clearTimer(this.timer);
    this.timer = null;
  }
}

export interface LocalEntry {
  endpoint: LocalEndpoint;
  presence: LocalPresence;
}

/** One entry per local endpoint; without a bridge every one is present and never probed. */
export function defaultLocalEntries(
  transport: MachineTransport | null,
  deps: SocketDeps,
): LocalEntry[] {
  return localEndpoints(isWindowsDesktopClient(transport !== null), hasLocalDaemonPlatform()).map(
    (endpoint) => ({
      endpoint,
      presence: new LocalPresence(
        transport === null
          ? null
          : {
              probe: async (late) =>
                probeLocalDaemon(
                  deps,
                  await localTransportBase(transport, endpoint.machine.id, endpoint.wsBase),
                  late,
                ),
              setTimer: deps.setTimer,
              clearTimer: deps.clearTimer,
            },
      ),
    }),
  );
}

// ---- the registry --------------------------------------------------------------------------

export interface PairInput {
  host: string;
  port: number;
  code: string;
  deviceName: string;
  machineName?: string;
  expectedCaFingerprint?: string;
}

export interface EnrolInput {
  host: string;
  port: number;
  caFingerprint: string;
  machineName: string;
}

/** Runs one short exchange over a throwaway connection to a control URL. */
export type PeekRunner = <T>(
  url: string,
  run: (request: LiveRequest, hello: DaemonInfo) => Promise<T>,
) => Promise<T>;

export interface RegistryOptions {
  transport: MachineTransport | null;
  locals: LocalEntry[];
  peek?: PeekRunner | null;
  hasLocalDaemon?: boolean;
  canInstall?: boolean;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
}

export class MachineRegistry {
  /** The native bridge, or none in a plain browser. */
  readonly transport: MachineTransport | null;
  private readonly locals: LocalEntry[];
  private readonly peek: PeekRunner | null;
  private readonly hostsDaemon: boolean;
  private readonly installCapable: boolean;
  private remote: Machine[] = [];
  private stateMap = new Map<string, MachineConnState>();
  private details = new Map<string, string>();
  private readonly listeners = new Set<() => void>();
  private installing: Promise<unknown> | null = null;
  private unlisten: (() => void) | null = null;
  private starting: Promise<void> | null = null;
  private settled = false;
  private generation = 0;
  private error: string | null = null;
  private readonly targetKinds = new Map<string, 'native' | 'wsl'>();
  private readonly hidden: Set<string>;
  private readonly presenceOffs: (() => void)[];
  private statesSnapshot: Readonly<Record<string, MachineConnState>> = {};
  private detailsSnapshot: Readonly<Record<string, string>> = {};

  constructor(options: RegistryOptions) {
    this.transport = options.transport;
    this.locals = options.locals;
    this.peek = options.peek ?? null;
    this.hostsDaemon = options.hasLocalDaemon ?? hasLocalDaemonPlatform();
    this.installCapable = options.canInstall ?? capabilities().daemonInstall;
    this.hidden = readHiddenLocals();
    this.presenceOffs = this.locals.map((e) => e.presence.subscribe(() => this.notify()));
  }

  get machines(): Machine[] {
    const locals = this.locals.filter(
      (e) => e.presence.present && !this.hidden.has(e.endpoint.machine.id),
    );
    return [...locals.map((e) => e.endpoint.machine), ...this.remote];
  }

  get hiddenLocals(): Machine[] {
    return this.locals
      .filter((e) => e.presence.present && this.hidden.has(e.endpoint.machine.id))
      .map((e) => e.endpoint.machine);
  }

  get localPresent(): boolean {
    return this.locals.length > 0 && this.locals.every((e) => e.presence.present);
  }

  get canInstallDaemon(): boolean {
    return this.transport !== null && this.installCapable;
  }

  get ready(): boolean {
    return this.transport === null || this.settled;
  }

  get isRemoteCapable(): boolean {
    return this.transport !== null;
  }

  /** One object per change, so a view can compare it by identity. */
  get states(): Readonly<Record<string, MachineConnState>> {
    return this.statesSnapshot;
  }

  get lastError(): string | null {
    return this.error;
  }

  detail(id: string): string | null {
    return this.details.get(id) ?? null;
  }

  /** Each machine's "error" words from its last "machine-state"; one object per change. */
  get stateDetails(): Readonly<Record<string, string>> {
    return this.detailsSnapshot;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  start(): Promise<void> {
    if (this.transport === null) return Promise.resolve();
    this.starting ??= this.run(this.transport);
    return this.starting;
  }

  stop(): void {
    this.generation += 1;
    this.starting = null;
    this.unlisten?.();
    this.unlisten = null;
    for (const e of this.locals) e.presence.stop();
    this.listeners.clear();
  }

  async refresh(): Promise<Machine[]> {
    const transport = this.transport;
    if (transport === null) return this.machines;
    try {
      const answer = await transport.invoke('list_machines');
      this.remote = readMachineList(answer).filter((m) => !isLocalMachineId(m.id));
      this.error = null;
    } catch (error) {
      this.remote = [];
      this.error = `list_machines failed: ${messageOf(error)}`;
    }
    this.notify();
    return this.machines;
  }

  /** The socket base of one machine: a local daemon's loopback base, or the splice of a paired one. */
  connect(id: string): string | Promise<string> {
    const local = this.locals.find((e) => e.endpoint.machine.id === id);
    if (local) {
      if (!local.presence.present) throw new Error(NO_LOCAL_DAEMON);
      // The Windows daemon may run as administrator, reached through the shell's relay.
      if (id === LOCAL_WINDOWS_MACHINE_ID)
        return localTransportBase(this.transport, id, local.endpoint.wsBase);
      return local.endpoint.wsBase;
    }
    return this.connectPaired(id);
  }

  private async connectPaired(id: string): Promise<string> {
    const answer = asObject(await this.bridge().invoke('connect_machine', { id }));
    const base = spliceWsBase(answer?.proxyPort, answer?.proxyToken);
    if (base === null)
      throw new Error(`connect_machine returned no proxy port and token for ${id}`);
    return base;
  }

  async peekBase(id: string): Promise<string> {
    const answer = asObject(await this.bridge().invoke('peek_machine', { id }));
    const base = spliceWsBase(answer?.proxyPort, answer?.proxyToken);
    if (base === null) throw new Error(`peek_machine returned no proxy port and token for ${id}`);
    return base;
  }

  async discoverMachines(): Promise<DiscoveredMachine[]> {
    return parseDiscovered(await this.bridge().invoke('discover_machines'));
  }

  async disconnect(id: string): Promise<void> {
    if (isLocalMachineId(id)) return;
    await this.bridge().invoke('disconnect_machine', { id });
  }

  async pair(input: PairInput): Promise<Machine> {
    const bridge = this.bridge();
    const args: Record<string, unknown> = {
      host: input.host,
      port: input.port,
      code: input.code,
      deviceName: input.deviceName,
    };
    if (input.machineName !== undefined && input.machineName !== '')
      args.machineName = input.machineName;
    if (input.expectedCaFingerprint !== undefined && input.expectedCaFingerprint !== '') {
      args.expectedCaFingerprint = input.expectedCaFingerprint;
    }
    let answer: unknown;
    try {
      answer = await bridge.invoke('pair_machine', args);
    } catch (error) {
      throw pairErrorFrom(error);
    }
    return this.adopt(answer, 'pair_machine');
  }

  async deviceEnrollKey(): Promise<unknown> {
    return this.bridge().invoke('device_enroll_key');
  }

  async enrol(input: EnrolInput): Promise<Machine> {
    const answer = await this.bridge().invoke('enrol_machine', { ...input });
    return this.adopt(answer, 'enrol_machine');
  }

  async remove(id: string): Promise<void> {
    if (isLocalMachineId(id)) {
      hideLocal(this.hidden, id);
      this.forgetState(id);
      this.notify();
      return;
    }
    const bridge = this.bridge();
    let revoked = false;
    if (this.stateMap.get(id) === 'connected' && this.peek !== null) {
      const peek = this.peek;
      try {
        const base = await this.peekBase(id);
        revoked = await peek(controlUrl(base), async (request) => {
          const info = asObject(await request('machine.info'));
          const serial = asObject(info?.device)?.serial;
          if (typeof serial !== 'string' || serial === '') return false;
          await request('devices.revoke', { serial });
          return true;
        });
      } catch {
        // The host is told when it can be; the local removal goes on regardless.
      }
    }
    try {
      await bridge.invoke('remove_machine', { id });
    } catch {
      try {
        await bridge.invoke('remove_machine', { id });
      } catch (again) {
        throw new Error(revoked ? REVOKED_BUT_NOT_REMOVED : messageOf(again), { cause: again });
      }
    }
    this.remote = this.remote.filter((m) => m.id !== id);
    this.forgetState(id);
    this.notify();
  }

  revealLocal(id: string = LOCAL_MACHINE_ID): void {
    const entry = this.locals.find((e) => e.endpoint.machine.id === id);
    if (!entry) return;
    const wasHidden = this.hidden.has(id);
    if (wasHidden) unhideLocal(this.hidden, id);
    entry.presence.reveal();
    if (wasHidden) this.notify();
  }

  async localDaemonTargets(): Promise<LocalDaemonTarget[]> {
    if (this.transport === null || !this.hostsDaemon) return [];
    const targets = readLocalDaemonTargets(await this.transport.invoke('local_daemon_targets'));
    for (const t of targets) this.targetKinds.set(t.id, t.kind);
    return targets;
  }

  installLocalDaemon(
    targetId: string,
    onProgress?: (progress: DaemonInstallProgress) => void,
  ): Promise<unknown> {
    if (this.transport === null) return Promise.reject(new Error(NO_INSTALL_TRANSPORT));
    if (!this.hostsDaemon) return Promise.reject(new Error(NO_INSTALL_ON_PHONE));
    this.installing ??= this.install(this.transport, targetId, onProgress).finally(() => {
      this.installing = null;
    });
    return this.installing;
  }

  async uninstallLocalDaemon(targetId: string): Promise<unknown> {
    if (this.transport === null) throw new Error(NO_INSTALL_TRANSPORT);
    if (!this.hostsDaemon) throw new Error(NO_INSTALL_ON_PHONE);
    return this.transport.invoke('uninstall_local_daemon', { targetId });
  }

  private async install(
    transport: MachineTransport,
    targetId: string,
    onProgress?: (progress: DaemonInstallProgress) => void,
  ): Promise<unknown> {
    let off: (() => void) | null = null;
    try {
      off = await transport.listen('daemon-install', (payload) => {
        const progress = parseInstallProgress(payload);
        if (progress !== null) onProgress?.(progress);
      });
      const answer = await transport.invoke('install_local_daemon', { targetId });
      const kind =
        this.targetKinds.get(targetId) ?? (targetId === NATIVE_TARGET_ID ? 'native' : 'wsl');
      const windowsDesktop = this.locals.some(
        (e) => e.endpoint.machine.id === LOCAL_WINDOWS_MACHINE_ID,
      );
      this.revealLocal(localMachineForTarget(kind, windowsDesktop));
      return answer;
    } finally {
      off?.();
    }
  }

  private async run(transport: MachineTransport): Promise<void> {
    const generation = this.generation;
    try {
      const off = await transport.listen('machine-state', (payload) => this.applyState(payload));
      if (generation !== this.generation) {
        off();
        return;
      }
      this.unlisten = off;
      await this.refresh();
      if (generation !== this.generation) return;
      await Promise.all(this.locals.map((e) => e.presence.start()));
      if (generation !== this.generation) return;
      this.settle();
    } catch (error) {
      // Unless a stop came between, the start in flight is this one: forget it so a later start tries again.
      if (generation === this.generation) {
        this.starting = null;
        this.settle();
      }
      throw error;
    }
  }

  private settle(): void {
    if (this.settled) return;
    this.settled = true;
    this.notify();
  }

  private applyState(payload: unknown): void {
    const event = parseMachineStateEvent(payload);
    if (event === null || !this.machines.some((m) => m.id === event.id)) return;
    this.stateMap.set(event.id, event.state);
    if (event.detail !== undefined) this.details.set(event.id, event.detail);
    else this.details.delete(event.id);
    this.notify();
  }

  private adopt(answer: unknown, command: string): Machine {
    const machine = readMachine(answer);
    if (machine === null || isLocalMachineId(machine.id))
      throw new Error(`${command} returned no machine`);
    const at = this.remote.findIndex((m) => m.id === machine.id);
    this.remote =
      at >= 0 ? this.remote.map((m, i) => (i === at ? machine : m)) : [...this.remote, machine];
    this.notify();
    return machine;
  }

  private forgetState(id: string): void {
    this.stateMap.delete(id);
    this.details.delete(id);
  }

  private bridge(): MachineTransport {
    if (this.transport === null) throw new Error(NO_BRIDGE);
    return this.transport;
  }

  private notify(): void {
    this.statesSnapshot = Object.freeze(Object.fromEntries(this.stateMap));
    this.detailsSnapshot = Object.freeze(Object.fromEntries(this.details));
    for (const l of [...this.listeners]) l();
  }

  /** Ends the presence subscriptions made at construction. */
  dispose(): void {
    this.stop();
    for (const off of this.presenceOffs) off();
  }
}
