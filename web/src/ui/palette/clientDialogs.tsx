// The client's own dialogs that plugin manifests can ask the client to open, by id.
import {
  type ComponentType,
  type ReactNode,
  createContext,
  createElement,
  useContext,
  useMemo,
  useState,
} from 'react';
import type { ControlRequester } from '../../core/controlRequester';
import type { PluginsApi } from '../../core/plugins';
import { type MachineAccess, MachineAccessContext } from '../../machines/access';
import {
  type ClipboardHoldFn,
  type PluginRunAnswer,
  type TabMaker,
  buildLandingDeps,
  runPluginCommand,
} from './paletteTools';
import { useToasts } from '../kit/toast';

export type ClientDialogRunResult = PluginRunAnswer;

export type ClientDialogRunCommand = (
  plugin: string,
  command: string,
  optionId?: string,
  needsTab?: boolean,
  inputs?: Record<string, string>,
) => Promise<ClientDialogRunResult>;

export interface ClientDialogProps {
  machineId: string;
  request: ControlRequester | null;
  pluginsChanged: unknown;
  runCommand: ClientDialogRunCommand | null;
  runnerMachine: string | null;
  machineAccess: MachineAccess | null;
  onMachine: (machineId: string) => void;
  payload: unknown;
  onClose: () => void;
  closeSettings: () => void;
}

const registry = new Map<string, ComponentType<ClientDialogProps>>();

/** A second registration of an id replaces the first. */
export function registerClientDialog(
  id: string,
  component: ComponentType<ClientDialogProps>,
): void {
  registry.set(id, component);
}

export function knowsClientDialog(id: string): boolean {
  return registry.has(id);
}

interface ClientDialogsApi {
  open: (id: string, options: { machineId: string; payload?: unknown }) => void;
}

const ClientDialogsContext = createContext<ClientDialogsApi>({ open: () => {} });

/** Opens client dialogs; without a provider `open` does nothing. */
export function useClientDialogs(): ClientDialogsApi {
  return useContext(ClientDialogsContext);
}

export interface ClientDialogProviderProps {
  closeSettings: () => void;
  /** The active machine's connection, or null without one. */
  request: ControlRequester | null;
  activeMachineId: string | null;
  pluginsChanged: unknown;
  runCommand: ClientDialogRunCommand | null;
  machineAccess: MachineAccess | null;
  children: ReactNode;
}

interface OpenDialog {
  id: string;
  machineId: string;
  payload: unknown;
}

/** One client dialog at a time, drawn over the children, handed the connection only for its machine. */
export function ClientDialogProvider(props: ClientDialogProviderProps) {
  const [open, setOpen] = useState<OpenDialog | null>(null);
  const [api] = useState<ClientDialogsApi>(() => ({
    open: (id, options) => {
      if (!registry.has(id)) return;
      setOpen({ id, machineId: options.machineId, payload: options.payload });
    },
  }));
  // Looked up when drawn, so a dialog registered by a module loaded meanwhile is the one drawn.
  const Dialog = open ? registry.get(open.id) : undefined;
  // Decided at every draw: a dialog for another machine never gets this machine's connection.
  const onActive = open !== null && open.machineId === props.activeMachineId;
  const activeName =
    props.machineAccess?.machines.find((machine) => machine.id === props.activeMachineId)?.name ??
    props.activeMachineId;
  return (
    <ClientDialogsContext.Provider value={api}>
      <MachineAccessContext.Provider value={props.machineAccess}>
        {props.children}
        {open &&
          Dialog &&
          // Looked up at every draw on purpose; the registry holds stable component types.
          createElement(Dialog, {
            machineId: open.machineId,
            request: onActive ? props.request : null,
            pluginsChanged: props.pluginsChanged ?? null,
            runCommand: onActive ? props.runCommand : null,
            runnerMachine: !onActive && props.runCommand ? activeName : null,
            machineAccess: props.machineAccess,
            onMachine: (machineId: string) =>
              setOpen((current) =>
                current && current.machineId !== machineId
                  ? { ...current, machineId, payload: undefined }
                  : current,
              ),
            payload: open.payload,
            onClose: () => setOpen(null),
            closeSettings: props.closeSettings,
          })}
      </MachineAccessContext.Provider>
    </ClientDialogsContext.Provider>
  );
}

/** What a runner is built from; none without a connection. */
export interface ClientDialogRunnerPieces {
  plugins: PluginsApi;
  createTab: TabMaker;
  deleteTab: (tabId: string) => void;
  hold?: ClipboardHoldFn;
}

export interface ClientDialogHostProps extends Omit<ClientDialogProviderProps, 'runCommand'> {
  runner: ClientDialogRunnerPieces | null;
  /** The open workspace, where a command's pane lands. */
  workspaceId: string | null;
  onSelectSession: (workspaceId: string, tabId: string) => void;
}

/**
 * The provider with its runner built here: the command palette's run, landing in the open
 * workspace. Without a connection or an open workspace there is no runner.
 */
export function ClientDialogHost({
  runner,
  workspaceId,
  onSelectSession,
  ...provider
}: ClientDialogHostProps) {
  const toasts = useToasts();
  const runCommand = useMemo<ClientDialogRunCommand | null>(() => {
    if (!runner || !workspaceId) return null;
    const landing = buildLandingDeps({
      workspaceId,
      onSelectSession,
      toast: (toast) => void toasts.push(toast),
      hold: runner.hold,
      createTab: runner.createTab,
      deleteTab: runner.deleteTab,
    });
    // The option id is also the option's label, which names the tab; only the dialog knows
    // whether the command opens a pane (no manifest was fetched where Settings runs it).
    return (plugin, command, optionId, needsTab, inputs) =>
      runPluginCommand(
        runner.plugins,
        {
          plugin,
          command,
          optionId,
          optionLabel: optionId,
          workspaceId,
          needsTab: needsTab === true,
          inputs,
        },
        landing,
      );
  }, [runner, workspaceId, onSelectSession, toasts]);
  return <ClientDialogProvider {...provider} runCommand={runCommand} />;
}
