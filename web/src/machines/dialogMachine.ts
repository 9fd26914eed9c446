// The machine a plugin's client dialog talks to. The host lends the live connection only while
// the dialog's machine is the active one; any other machine is reached through a requester held
// from the machine access, with the vault budgets, and its own "plugins.changed" frames. The
// strip's options are the machines whose copy of the plugin can open.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ControlError } from '../core/controlError';
import { readPluginList } from '../core/plugins';
import type { ControlRequester } from '../core/types/connection';
import type { HeldRequester, MachineAccess } from './access';
import { routedRequester } from './routedRequester';

export const MACHINE_STRIP_LABEL = 'Machine';
export const PLUGINS_LIST_CONCURRENCY = 4;

export interface MachineStripOption {
  id: string;
  name: string;
}

export interface MachineStripProps {
  options: readonly MachineStripOption[];
  value: string;
  onChange: (machineId: string) => void;
  /** Why the machine shown cannot be used just now. */
  note?: string;
}

export interface DialogMachine {
  request: ControlRequester | null;
  pluginsChanged: unknown;
  strip: MachineStripProps | null;
}

export interface DialogMachineInput {
  machineId: string;
  request: ControlRequester | null;
  pluginsChanged: unknown;
  machineAccess: MachineAccess | null;
  onMachine?: (machineId: string) => void;
}

const quiet = () => {};

/** Whether a "plugins.list" reply has the plugin switched on and able to open. */
export function pluginCanOpen(reply: unknown, pluginId: string): boolean {
  return readPluginList(reply, quiet).some(
    (p) =>
      p.id === pluginId && p.enabled && (p.status.state === 'ready' || p.status.state === 'locked'),
  );
}

interface Held {
  access: MachineAccess;
  machineId: string;
  holder: HeldRequester;
}

export function useDialogMachine(input: DialogMachineInput, pluginId: string): DialogMachine {
  const { machineId, machineAccess: access, onMachine } = input;
  const [canOpen, setCanOpen] = useState<Readonly<Record<string, boolean>>>({});
  const [unreached, setUnreached] = useState<Readonly<Record<string, string>>>({});

  const markReached = (id: string) =>
    setUnreached((u) => {
      if (!Object.hasOwn(u, id)) return u;
      const next = { ...u };
      delete next[id];
      return next;
    });

  // Which machines can open the plugin: every listed machine asked, four at a time, in order.
  const listKey = access === null ? '' : access.machines.map((m) => m.id).join('\n');
  const asking = useRef(access);
  useEffect(() => {
    asking.current = access;
  });
  useEffect(() => {
    const now = asking.current;
    if (now === null || listKey === '') return undefined;
    const controller = new AbortController();
    const queue = listKey.split('\n');
    const next = async (): Promise<void> => {
      const id = queue.shift();
      if (id === undefined || controller.signal.aborted) return;
      try {
        const reply = await now.ask(id, 'plugins.list', {}, controller.signal);
        if (controller.signal.aborted) return;
        const yes = pluginCanOpen(reply, pluginId);
        setCanOpen((c) => (c[id] === yes ? c : { ...c, [id]: yes }));
        markReached(id);
      } catch {
        // a machine that does not answer is not offered
      }
      return next();
    };
    for (let i = 0; i < PLUGINS_LIST_CONCURRENCY; i += 1) void next();
    return () => controller.abort();
  }, [listKey, pluginId]);

  // The held requester of a dialog on another machine, released when the machine or access moves.
  const holds = input.request === null && access !== null && machineId !== access.activeId;
  const [held, setHeld] = useState<Held | null>(null);
  const [heldFrame, setHeldFrame] = useState<{ of: HeldRequester; frame: unknown } | null>(null);
  useEffect(() => {
    if (!holds || access === null) return undefined;
    const holder = access.requestFor(machineId);
    // The holder is made here, where it is released, so only a committed dialog holds one.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setHeld({ access, machineId, holder });
    const off = holder.onEvent((event) =>
      setHeldFrame({
        of: holder,
        frame: typeof event === 'object' && event !== null ? { ...event } : event,
      }),
    );
    return () => {
      off();
      holder.release();
    };
  }, [holds, access, machineId]);
  const current =
    holds && held !== null && held.access === access && held.machineId === machineId ? held : null;

  const heldRequest = useMemo<ControlRequester | null>(() => {
    if (current === null) return null;
    const routed = routedRequester(current.holder);
    const id = current.machineId;
    return async (type, params = {}) => {
      try {
        const answer = await routed(type, params);
        markReached(id);
        return answer;
      } catch (error) {
        if (!(error instanceof ControlError)) {
          const message = error instanceof Error ? error.message : String(error);
          setUnreached((u) => (u[id] === message ? u : { ...u, [id]: message }));
        }
        throw error;
      }
    };
  }, [current]);

  // Once per opening: a dialog opened where the plugin cannot open moves to the active machine.
  const fellBack = useRef(false);
  const activeId = access?.activeId ?? null;
  useLayoutEffect(() => {
    if (fellBack.current || onMachine === undefined || activeId === null) return;
    if (machineId === activeId) return;
    if (canOpen[machineId] === false && canOpen[activeId] === true) {
      fellBack.current = true;
      onMachine(activeId);
    }
  }, [canOpen, machineId, activeId, onMachine]);

  const strip = useMemo<MachineStripProps | null>(() => {
    if (access === null || onMachine === undefined) return null;
    // The dialog's own machine stays listed while unreached, with why.
    const options = access.machines
      .filter(
        (m) => m.id === machineId || (!Object.hasOwn(unreached, m.id) && canOpen[m.id] === true),
      )
      .map((m) => ({ id: m.id, name: m.name }));
    const note = Object.hasOwn(unreached, machineId) ? unreached[machineId] : undefined;
    return { options, value: machineId, onChange: onMachine, ...(note ? { note } : {}) };
  }, [access, onMachine, machineId, unreached, canOpen]);

  const onActive = access === null || machineId === access.activeId;
  return {
    request: onActive ? input.request : heldRequest,
    pluginsChanged: onActive
      ? input.pluginsChanged
      : heldFrame !== null && heldFrame.of === current?.holder
        ? heldFrame.frame
        : null,
    strip,
  };
}
