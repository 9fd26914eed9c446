// The client's own dialogs that plugin manifests can ask the client to open, by id.
import {
  type ComponentType,
  type ReactNode,
  createContext,
  createElement,
  useContext,
  useState,
} from 'react';

export type ClientDialogRunResult = 'done' | 'failed' | { needsInput: unknown };

export type ClientDialogRunCommand = (
  plugin: string,
  command: string,
  optionId?: string,
  needsTab?: boolean,
  inputs?: Record<string, string>,
) => Promise<ClientDialogRunResult>;

/** A machine's control requester: a request name and parameters, answering the result. */
export type ControlRequester = (type: string, params?: Record<string, unknown>) => Promise<unknown>;

export interface ClientDialogProps {
  machineId: string;
  request: ControlRequester | null;
  pluginsChanged: unknown;
  runCommand: ClientDialogRunCommand | null;
  runnerMachine: string | null;
  machineAccess: unknown;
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
  request: ControlRequester | null;
  activeMachineId: string | null;
  activeMachineName?: string | null;
  pluginsChanged: unknown;
  runCommand: ClientDialogRunCommand | null;
  machineAccess: unknown;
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
  return (
    <ClientDialogsContext.Provider value={api}>
      {props.children}
      {open &&
        Dialog &&
        // Looked up at every draw on purpose; the registry holds stable component types.
        createElement(Dialog, {
          machineId: open.machineId,
          request: onActive ? props.request : null,
          pluginsChanged: props.pluginsChanged ?? null,
          runCommand: onActive ? props.runCommand : null,
          runnerMachine: !onActive && props.runCommand ? (props.activeMachineName ?? null) : null,
          machineAccess: props.machineAccess ?? null,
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
    </ClientDialogsContext.Provider>
  );
}
