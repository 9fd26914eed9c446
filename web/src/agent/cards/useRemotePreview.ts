// The remote half of a plugin call card about another machine: the target is asked for its own
// preview before Allow may be pressed, and every answer leaves through the remote-card service,
// since an allow on the plain path would report a change as made while nothing ran there.

import { useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { PluginDecision, PreviewField } from '../../core/events';
import { remoteText } from '../../machines/remoteText';
import {
  AutoFleetContext,
  ClaimUnknown,
  useRemoteCard,
  type AutoPick,
  type RemoteOrigin,
  type RemotePreview,
} from '../../machines/remoteCard';
import { NO_CARRIER, type PluginCallRequest } from './grantConfirm';
import { AUTO_MACHINE, NO_MEMBER_HERE } from '../../fleet/autoPick';
import { TARVO_PICKS_LABEL } from '../../fleet/placement';

export const ONCE_ONLY = 'A change on another machine can only be allowed once.';
export { AUTO_MACHINE };
export const AUTO_NAME = TARVO_PICKS_LABEL;
export const NO_PICK = NO_MEMBER_HERE;
export const REASK_MS = 10_000;
export const REASKS = 3;

export interface RemoteCard {
  machineName: string;
  /** The request to draw: the target's own command line and fields once it answered. */
  shown: PluginCallRequest;
  /** Why Allow is greyed, or null. */
  hold: string | null;
  /** The line beside the greyed Allow. */
  note: string | null;
  /** The key-hint line while asking. */
  keys: string | null;
  refusal: string | null;
  unknown: string | null;
  send: (decision: PluginDecision) => Promise<void>;
}

export interface RemotePreviewInput {
  request: PluginCallRequest;
  paneId: string | undefined;
  provider: string | undefined;
  /** The machine the pane lives on: its daemon raised the card. */
  machineId: string | undefined;
  /** The card's plain decision, used for a deny while nothing carries the card. */
  plain: (decision: PluginDecision) => Promise<unknown>;
  enabled: boolean;
}

const noStore = () => () => {};

/** Whether a field is the Machine row, ignoring case and blanks. */
export const isMachineField = (label: string) =>
  label.replace(/\s+/g, '').toLowerCase() === 'machine';

/** The target's fields with its own Machine row swapped for this window's. */
export function swapMachineRow(fields: readonly PreviewField[], machine: string): PreviewField[] {
  return [{ label: 'Machine', value: machine }, ...fields.filter((f) => !isMachineField(f.label))];
}

/** The Machine row of a named target: this window's name, its id, and the agent's name for it. */
export function machineRowText(windowName: string, machineId: string, cardName: string): string {
  let text = windowName;
  if (windowName !== machineId) text += ` (${machineId})`;
  if (cardName !== '' && cardName !== windowName && cardName !== machineId)
    text += ` (the agent's machine calls it ${cardName})`;
  return text;
}

export function useRemotePreview(input: RemotePreviewInput): RemoteCard | null {
  const { request, paneId, provider, machineId, plain, enabled } = input;
  const target = request.target_machine;
  const api = useRemoteCard();
  const fleet = useContext(AutoFleetContext);
  const carried =
    target !== undefined && api !== null && !!paneId && machineId !== undefined && machineId !== '';
  const subscribe = useMemo(
    () => (api !== null ? (listener: () => void) => api.subscribe(listener) : noStore),
    [api],
  );
  const readiness = useSyncExternalStore(subscribe, () => api?.readiness ?? 0);
  const origin = useMemo<RemoteOrigin | null>(
    () =>
      carried
        ? { paneId: paneId!, machineId: machineId!, ...(provider ? { provider } : {}) }
        : null,
    [carried, paneId, machineId, provider],
  );
  const auto = target?.machine_id === AUTO_MACHINE;
  const pick = useMemo<AutoPick | null>(() => {
    if (!auto || api === null || origin === null) return null;
    return api.pick?.(request, fleet, origin) ?? { kind: 'none', reason: NO_PICK };
    // The pick is read again whenever the service's readings move.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [auto, api, origin, request, fleet, readiness]);
  const question = JSON.stringify([
    request.request_id,
    request.plugin,
    request.tool,
    request.arguments,
    target?.machine_id ?? '',
    pick === null ? '' : pick.kind === 'picked' ? pick.key : pick.kind,
  ]);

  const [answer, setAnswer] = useState<{ question: string; preview: RemotePreview } | null>(null);
  const [unknown, setUnknown] = useState<string | null>(null);
  const preview = answer?.question === question ? answer.preview : null;
  const standing = preview !== null && preview.kind !== 'unreachable';
  const live = useRef({ request, fleet });
  useEffect(() => {
    live.current = { request, fleet };
  });

  const canAsk = enabled && api !== null && origin !== null && (!auto || pick?.kind === 'picked');
  useEffect(() => {
    if (!canAsk || standing) return;
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let asked = 0;
    const ask = () => {
      asked += 1;
      void api
        .preview(live.current.request, origin, controller.signal, live.current.fleet)
        .then((got) => {
          if (controller.signal.aborted) return;
          setAnswer({ question, preview: got });
          if (got.kind === 'unreachable' && asked <= REASKS) timer = setTimeout(ask, REASK_MS);
        });
    };
    ask();
    return () => {
      controller.abort();
      if (timer !== undefined) clearTimeout(timer);
    };
    // A standing answer ends the asking; an unreachable one is asked again when readiness moves.
  }, [canAsk, api, origin, question, readiness, standing]);

  if (target === undefined) return null;
  const cardName = remoteText(target.name);
  const machineName =
    pick?.kind === 'none'
      ? AUTO_NAME
      : preview?.machineName ||
        (pick?.kind === 'picked' ? pick.machineName : '') ||
        cardName ||
        target.machine_id;
  const checking = `Checking with ${machineName}…`;

  let hold: string | null = null;
  let keys: string | null = null;
  let refusal: string | null = null;
  let shown = request;
  if (!carried) hold = NO_CARRIER;
  else if (pick?.kind === 'none') hold = pick.reason;
  else if (preview === null) hold = keys = checking;
  else if (preview.kind === 'ready') {
    const row =
      pick?.kind === 'picked'
        ? pick.line
        : machineRowText(machineName, target.machine_id, cardName);
    shown = {
      ...request,
      command_line: preview.commandLine,
      fields: swapMachineRow(preview.fields, row),
    };
  } else if (preview.kind === 'refused') {
    refusal = `${machineName} refused: ${preview.content}`;
    hold = refusal;
  } else hold = preview.reason;
  if (unknown !== null) hold = unknown;

  const send = async (decision: PluginDecision): Promise<void> => {
    if (api === null || origin === null) {
      if (decision !== 'deny') throw new Error(NO_CARRIER);
      await plain('deny');
      return;
    }
    if (decision === 'deny') {
      await api.deny(request, origin, preview?.kind === 'refused' ? preview.content : undefined);
      return;
    }
    if (decision !== 'allow_once') throw new Error(ONCE_ONLY);
    if (unknown !== null) throw new Error(unknown);
    if (preview?.kind !== 'ready') throw new Error(checking);
    try {
      await api.allow(request, origin, preview, fleet);
    } catch (error) {
      // The claim may have been taken: the card keeps its answer and never allows again.
      if (error instanceof ClaimUnknown) setUnknown(error.message);
      else throw error;
    }
  };

  return {
    machineName,
    shown,
    hold,
    note: hold !== null && hold !== refusal ? hold : null,
    keys,
    refusal,
    unknown,
    send,
  };
}
