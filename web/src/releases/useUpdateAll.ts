// The one Update everything run of the application and the runner that talks to the machine on
// screen: each step is sent with an operation id and waited on through what the page already
// follows (the connection, the hello's version, the daemon's and the provider's update frames,
// the installer's state and the tree's maintenance record). The run outlives every connection it
// uses, so it is owned by the application root.

import {
  createContext,
  createElement,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import type { ProviderUpdateEvent } from '../core/controlEvents';
import { ControlError } from '../core/controlError';
import type { DaemonUpdateFrame } from '../core/trust';
import type { MachineState, MaintenanceRecord } from '../core/types/machineState';
import { installLine, type InstallState, type Installer } from './installer';
import {
  CLIENT_SILENCE_MS,
  DAEMON_STEP_MS,
  PROVIDER_STEP_MS,
  RESUME_STEP_MS,
  createUpdateAllRun,
  hasWork,
  machineFacts,
  newMaintenanceOpId,
  overlayMaintenance,
  planUpdateAll,
  recordOutcome,
  type ClientFacts,
  type StepOutcome,
  type UpdateAllState,
  type UpdateRow,
  type UpdateRunner,
} from './updateAll';

export const MACHINE_CHANGED =
  'The machine on screen changed during the update. Check its versions in About.';

export interface UpdateAllInput {
  /** The machine About is about; null without one. */
  machine: { id: string; name: string } | null;
  connected: boolean;
  daemonVersion: string | null;
  daemonProgress: DaemonUpdateFrame | null;
  providerFrame: ProviderUpdateEvent | null;
  state: MachineState | null;
  daemonLatest: string | null;
  client: ClientFacts;
  installer: Installer;
  updateProvider?: (
    vendor: string,
    options: { restartSessions?: boolean; opId?: string },
  ) => Promise<unknown>;
  updateDaemon?: (options: { opId?: string }) => Promise<unknown>;
}

export interface UpdateAllApi {
  /** What a press would run now. */
  plan: UpdateRow[];
  /** The run's last state; its rows stay readable after it finished. */
  run: UpdateAllState;
  /** The machine the plan is about. */
  machineId: string | null;
  machineNames: string[];
  /** Starts the run over the plan as of the moment it starts; a second press is ignored. */
  start: () => void;
}

/** What every pending wait is offered. */
interface World {
  machineId: string | null;
  connected: boolean;
  daemonVersion: string | null;
  daemonProgress: DaemonUpdateFrame | null;
  providerFrame: ProviderUpdateEvent | null;
  install: InstallState;
  maintenance: MaintenanceRecord | null;
}

interface Wait {
  check: (world: World) => StepOutcome | null;
  settle: (outcome: StepOutcome) => void;
  /** Starts its time limit again. */
  arm: () => void;
}

interface Pending {
  ended: Promise<StepOutcome>;
  settle: (outcome: StepOutcome) => void;
}

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

function refusal(error: unknown): StepOutcome {
  const message =
    error instanceof Error && error.message !== '' ? error.message : 'The update was refused';
  return {
    ok: false,
    message,
    ...(error instanceof ControlError && error.code === 'invalid_state' ? { blocked: true } : {}),
  };
}

export function useUpdateAll(input: UpdateAllInput): UpdateAllApi {
  const [run] = useState(createUpdateAllRun);
  const runState = useSyncExternalStore(run.subscribe, run.state);
  const machineId = input.machine?.id ?? null;
  const world: World = {
    machineId,
    connected: input.connected,
    daemonVersion: input.daemonVersion,
    daemonProgress: input.daemonProgress,
    providerFrame: input.providerFrame,
    install: input.installer.state,
    maintenance: input.state?.maintenance ?? null,
  };
  const worldRef = useRef(world);
  const waits = useRef(new Set<Wait>());
  const inputRef = useRef(input);

  // Every change is offered to every pending wait.
  useLayoutEffect(() => {
    worldRef.current = world;
    inputRef.current = input;
    for (const wait of [...waits.current]) {
      const outcome = wait.check(worldRef.current);
      if (outcome !== null) wait.settle(outcome);
    }
  });
  // The running row follows the frames of its machine.
  useEffect(() => {
    if (machineId !== null && input.providerFrame !== null)
      run.noteProviderEvent(machineId, input.providerFrame);
  }, [run, machineId, input.providerFrame]);
  useEffect(() => {
    if (machineId !== null && input.daemonProgress !== null)
      run.noteDaemonEvent(machineId, input.daemonProgress);
  }, [run, machineId, input.daemonProgress]);

  const waitFor = useCallback(
    (
      bound: string | null,
      ms: number,
      timeout: string,
      check: (world: World) => StepOutcome | null,
    ): Pending => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      let resolve: (outcome: StepOutcome) => void = () => undefined;
      const ended = new Promise<StepOutcome>((r) => (resolve = r));
      const wait: Wait = {
        check: (w) =>
          bound !== null && w.machineId !== bound
            ? { ok: false, message: MACHINE_CHANGED }
            : check(w),
        settle: (outcome) => {
          if (!waits.current.delete(wait)) return;
          clearTimeout(timer);
          resolve(outcome);
        },
        arm: () => {
          clearTimeout(timer);
          timer = setTimeout(() => wait.settle({ ok: false, message: timeout }), ms);
        },
      };
      waits.current.add(wait);
      wait.arm();
      const now = wait.check(worldRef.current);
      if (now !== null) wait.settle(now);
      return { ended, settle: wait.settle };
    },
    [],
  );

  const runner = useMemo<UpdateRunner>(
    () => ({
      provider: async (id, vendor, restartSessions) => {
        const send = inputRef.current.updateProvider;
        if (send === undefined) return { ok: false, message: 'The update was refused' };
        const opId = newMaintenanceOpId();
        const atPress = worldRef.current.providerFrame;
        const pending = waitFor(id, PROVIDER_STEP_MS, 'The updater stopped reporting', (w) => {
          if (!w.connected)
            return {
              ok: false,
              message:
                'The connection closed during the update. Check the CLI version under Providers.',
            };
          const record = w.maintenance;
          if (record !== null && record.op_id === opId && record.phase !== 'running')
            return recordOutcome(record);
          const frame = w.providerFrame;
          if (
            frame === null ||
            frame === atPress ||
            frame.vendor !== vendor ||
            frame.phase === 'running'
          )
            return null;
          if (frame.phase === 'failed')
            return { ok: false, message: frame.message ?? 'The update failed' };
          const lost = frame.not_resumed ?? 0;
          if (lost > 0)
            return {
              ok: false,
              message: `Updated, but ${lost === 1 ? '1 session' : `${lost} sessions`} did not come back. Restart them from their headers.`,
            };
          return frame.cli_version !== undefined
            ? { ok: true, version: frame.cli_version }
            : { ok: true, note: 'Updated; its version could not be confirmed' };
        });
        try {
          await send(vendor, { restartSessions, opId });
        } catch (error) {
          pending.settle(refusal(error));
        }
        return pending.ended;
      },
      daemon: async (id) => {
        const send = inputRef.current.updateDaemon;
        if (send === undefined) return { ok: false, message: 'The update was refused' };
        const opId = newMaintenanceOpId();
        const atPress = worldRef.current;
        let restarted = false;
        const pending = waitFor(
          id,
          DAEMON_STEP_MS,
          'The daemon has not answered on a new version yet. Check About once it reconnects.',
          (w) => {
            const frame = w.daemonProgress;
            if (frame !== null && frame !== atPress.daemonProgress && frame.phase === 'failed')
              return { ok: false, message: frame.message ?? 'The update failed' };
            if ((frame !== null && frame.phase === 'restarting') || !w.connected) restarted = true;
            if (
              restarted &&
              w.connected &&
              w.daemonVersion !== null &&
              w.daemonVersion !== atPress.daemonVersion
            )
              return { ok: true, version: w.daemonVersion };
            return null;
          },
        );
        try {
          await send({ opId });
        } catch (error) {
          // A daemon that restarts at once may close the connection before it answers.
          if (!restarted) pending.settle(refusal(error));
        }
        return pending.ended;
      },
      client: () => {
        const installer = inputRef.current.installer;
        if (installer.busy)
          return Promise.resolve({ ok: false, message: 'An install is already running' });
        let seen: InstallState | null = null;
        let rearm: () => void = () => undefined;
        const pending = waitFor(
          null,
          CLIENT_SILENCE_MS,
          'The client install stopped reporting. Check the client version in About.',
          (w) => {
            const state = w.install;
            if (state === seen) return null;
            const first = seen === null;
            seen = state;
            // The install starts on the next render; the state before it is not its answer.
            if (first && state.kind === 'idle') return null;
            rearm();
            const line = installLine(state);
            if (state.kind === 'running')
              run.noteClientStage(
                line ?? 'Starting',
                state.progress.total !== null
                  ? { downloaded: state.progress.downloaded, total: state.progress.total }
                  : undefined,
              );
            else if (state.kind === 'checking') run.noteClientStage(line ?? 'Checking');
            if (state.kind === 'error') return { ok: false, message: state.message };
            if (state.kind === 'none')
              return { ok: false, message: 'No installer published yet for this version' };
            if (state.kind === 'idle') return { ok: false, message: 'The install was not allowed' };
            return null;
          },
        );
        rearm = () => {
          for (const wait of waits.current) if (wait.settle === pending.settle) wait.arm();
        };
        installer.install();
        return pending.ended;
      },
      resume: (id, opId) =>
        waitFor(
          id,
          RESUME_STEP_MS,
          'The update has not reported its end yet. Check its version in About.',
          (w) => {
            const record = w.maintenance;
            if (
              !w.connected ||
              record === null ||
              record.op_id !== opId ||
              record.phase === 'running'
            )
              return null;
            return recordOutcome(record);
          },
        ).ended,
    }),
    [run, waitFor],
  );

  const { machine, connected, state, daemonVersion, daemonLatest, client } = input;
  const plan = useMemo(() => {
    if (machine === null) return planUpdateAll([], client);
    const facts = machineFacts(
      machine.id,
      machine.name,
      connected,
      state,
      daemonVersion,
      daemonLatest,
    );
    const rows = planUpdateAll([facts], client);
    return connected
      ? overlayMaintenance(rows, machine.id, state?.maintenance, nowSeconds())
      : rows;
  }, [machine, connected, state, daemonVersion, daemonLatest, client]);
  const planRef = useRef(plan);
  useLayoutEffect(() => {
    planRef.current = plan;
  });
  const start = useCallback(() => {
    if (!hasWork(planRef.current) && !planRef.current.some((r) => r.opId !== undefined)) return;
    void run.start(planRef.current, runner);
  }, [run, runner]);
  return {
    plan,
    run: runState,
    machineId,
    machineNames: machine === null ? [] : [machine.name],
    start,
  };
}

const UpdateAllContext = createContext<UpdateAllApi | null>(null);

export function UpdateAllProvider({
  value,
  children,
}: {
  value: UpdateAllApi;
  children?: ReactNode;
}) {
  return createElement(UpdateAllContext.Provider, { value }, children);
}

/** The application's run; null outside the application, where nothing is offered. */
export function useUpdateAllOptional(): UpdateAllApi | null {
  return useContext(UpdateAllContext);
}
