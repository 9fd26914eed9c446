// The account limits of the application shell: which machine the limits surfaces draw (the view
// machine with a confirmed identity and an account block, else the active machine whole), the
// other machines as peers, the pace and burn samplers fed from the drawn machine, and its credits
// counted across the machines that share a pool.

import { useMemo } from 'react';
import type { StartSheetSources } from '../agent/start/StartSheetHost';
import type { MachineState } from '../core/types/machineState';
import { useBurnSampler } from '../usage/burnRate';
import { isRequestType } from '../core/protocol';
import {
  readCredits,
  limitsSource,
  type LimitsRequest,
  type LimitsSide,
  type LimitsSource,
} from '../usage/limits';
import { useLimitSampler } from '../usage/paceProjection';
import { useSharedCredits } from '../usage/sharedCredits';
import type { SharedCredit } from '../usage/credits';
import type { PeerMachine } from '../usage/usageHistory';
import { THIS_COMPUTER } from '../machines/machineWords';
import type { DaemonInfo } from '../core/hello';
import type { FleetAccount } from '../fleet/fleetLogins';

type Sources = Pick<StartSheetSources, 'stateOf' | 'connected' | 'quietRequestFor'>;

export interface AppLimits {
  limits: LimitsSource & { fleet?: FleetAccount[] };
  limitPeers: PeerMachine[];
  shownCredits: Readonly<Record<string, SharedCredit>>;
}

const EMPTY: MachineState = { workspaces: [] };

export interface FleetAccountsInput {
  /** The drawn machine: it leads the list. */
  drawnId: string;
  activeId: string;
  machines: readonly { id: string; name: string }[];
  stateOf: (machineId: string) => MachineState | null;
  /** Connected with its identity confirmed (the active machine: connected). */
  connected: (machineId: string) => boolean;
  /** The live hello a machine's identity check passed on; null while there is none. */
  helloOf: (machineId: string) => DaemonInfo | null;
}

/**
 * Every listed machine's account map for the fleet logins: the active machine's from its state,
 * every other one's only while it is connected with its identity confirmed; each with the machine
 * id of its live hello. The drawn machine comes first, the rest in list order.
 */
export function fleetAccountsOf(input: FleetAccountsInput): FleetAccount[] {
  const { drawnId, activeId, machines } = input;
  const out: FleetAccount[] = [];
  for (const m of machines) {
    if (m.id !== activeId && !input.connected(m.id)) continue;
    const state = input.stateOf(m.id);
    if (state === null) continue;
    const account = state.account;
    const entry: FleetAccount = {
      machineId: m.id,
      name: m.name,
      accounts:
        typeof account === 'object' && account !== null && !Array.isArray(account)
          ? (account as Record<string, unknown>)
          : undefined,
    };
    const daemonId = input.helloOf(m.id)?.machineId;
    if (daemonId !== undefined) entry.daemonId = daemonId;
    out.push(entry);
  }
  const drawn = out.findIndex((a) => a.machineId === drawnId);
  if (drawn > 0) out.unshift(...out.splice(drawn, 1));
  return out;
}

type Typed = ReturnType<Sources['quietRequestFor']>;
const loosened = new WeakMap<Typed, LimitsRequest>();

/** The machine's requester as the usage models call it: one function per requester. */
export function looseRequest(request: Typed): LimitsRequest {
  let loose = loosened.get(request);
  if (loose === undefined) {
    loose = (type, params) =>
      isRequestType(type)
        ? request(type, params)
        : Promise.reject(new Error(`not a request: ${type}`));
    loosened.set(request, loose);
  }
  return loose;
}

function sideOf(sources: Sources, id: string, name: string | undefined, state: MachineState) {
  const side: LimitsSide = {
    machineId: id,
    state,
    workspaces: state.workspaces,
    probe: sources.connected(id) ? looseRequest(sources.quietRequestFor(id)) : null,
  };
  if (name !== undefined) side.name = name;
  return side;
}

export function useAppLimits(input: {
  activeId: string;
  viewId: string;
  machines: readonly { id: string; name: string }[];
  sources: Sources;
  /** The live hello of each machine's identity check, for the fleet logins' member ids. */
  helloOf?: (machineId: string) => DaemonInfo | null;
}): AppLimits {
  const { activeId, viewId, machines, sources } = input;
  const nameOf = (id: string) => machines.find((m) => m.id === id)?.name;
  const activeState = sources.stateOf(activeId) ?? EMPTY;
  // Another machine's tree is read only while its identity holds; without it there is no side.
  const viewState = viewId !== activeId ? sources.stateOf(viewId) : null;
  const activeConnected = sources.connected(activeId);
  const viewConnected = viewId !== activeId && sources.connected(viewId);
  const activeName = nameOf(activeId);
  const viewName = nameOf(viewId);
  const limits = useMemo(
    () =>
      limitsSource(
        sideOf(sources, activeId, activeName, activeState),
        viewState === null ? null : sideOf(sources, viewId, viewName, viewState),
      ),
    // The states' blocks are what change; the state objects are rebuilt on every read.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [
      activeId,
      viewId,
      activeName,
      viewName,
      activeConnected,
      viewConnected,
      activeState.account,
      activeState.credits,
      activeState.settings,
      activeState.catalog,
      activeState.workspaces,
      viewState?.account,
      viewState?.credits,
      viewState?.settings,
      viewState?.catalog,
      viewState?.workspaces,
    ],
  );
  const fleetKey = input.helloOf === undefined ? null : accountsKey(input, sources);
  const fleet = useMemo(
    () =>
      input.helloOf === undefined
        ? undefined
        : fleetAccountsOf({
            drawnId: limits.machineId,
            activeId,
            machines,
            stateOf: sources.stateOf,
            connected: sources.connected,
            helloOf: input.helloOf,
          }),
    // The key holds every account block, name and member id the list is made of.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [fleetKey, limits.machineId],
  );
  const drawn = useMemo(
    () => (fleet === undefined ? limits : { ...limits, fleet }),
    [limits, fleet],
  );
  useLimitSampler(limits.workspaces, limits.accounts, limits.machineId);
  useBurnSampler(limits.workspaces, limits.accounts, limits.machineId);
  const peerKey = machines
    .filter((m) => m.id !== limits.machineId)
    .map((m) => `${m.id}\t${m.name}\t${sources.connected(m.id) ? 1 : 0}`)
    .join('\n');
  const limitPeers = useMemo<(PeerMachine & { reachable: boolean })[]>(
    () =>
      peerKey === ''
        ? []
        : peerKey.split('\n').map((line) => {
            const [id = '', name = '', reach = '0'] = line.split('\t');
            const request = looseRequest(sources.quietRequestFor(id));
            return { id, name, request, reachable: reach === '1' };
          }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [peerKey],
  );
  const self = useMemo(
    () =>
      limits.probe === null
        ? null
        : { name: limits.machineName || THIS_COMPUTER, request: limits.probe },
    [limits.probe, limits.machineName],
  );
  const shared = useSharedCredits(limits.credits, self, limitPeers);
  const shownCredits = useMemo(() => readShared(shared), [shared]);
  return { limits: drawn, limitPeers, shownCredits };
}

/** What the fleet's account list is made of, so it is rebuilt only when one of them moves. */
function accountsKey(
  input: { activeId: string; machines: readonly { id: string; name: string }[] } & {
    helloOf?: (machineId: string) => DaemonInfo | null;
  },
  sources: Sources,
): string {
  return JSON.stringify(
    input.machines.map((m) => {
      const reading = m.id === input.activeId || sources.connected(m.id);
      return [
        m.id,
        m.name,
        reading ? (sources.stateOf(m.id)?.account ?? null) : null,
        reading ? (input.helloOf?.(m.id)?.machineId ?? null) : null,
      ];
    }),
  );
}

function readShared(value: Readonly<Record<string, unknown>>): Record<string, SharedCredit> {
  const out: Record<string, SharedCredit> = { ...readCredits(value) };
  for (const id of Object.keys(out)) {
    const share = (value[id] as { share?: SharedCredit['share'] } | undefined)?.share;
    if (share !== undefined) out[id] = { ...out[id]!, share };
  }
  return out;
}
