// The KeePass typing card read on another machine: the machine the agent runs on has no
// database, so the client that allows the card reads the value where it is and hands it over in
// the allow. The source is resolved when the card shows, when the window regains focus and on
// refresh; Allow resolves it once more and reads nothing when it moved. The value exists only in
// the allow's local and its one answer.

import { useCallback, useEffect, useRef, useState } from 'react';
import { ControlError } from '../../core/controlError';
import type { PluginsApi } from '../../core/plugins';
import type { PluginCallRequestedEvent, PreviewField } from '../../core/events';
import type { MachineAccess } from '../../machines/access';
import { readLastDatabase } from '../../keepass/sources';
import {
  ENDED_LINE,
  FINDING_LINE,
  MOVED_LINE,
  NO_SOURCE_LINE,
  TypingReadRefused,
  readForTyping,
  resolveTypingSource,
  sameTarget,
  sourceHold,
  timedOutLine,
  fromText,
  type TypingSource,
} from '../../keepass/typing';
import { MISMATCH_LINE, secretWhat, supplyMatches } from './grantConfirm';

type CallRequest = Omit<PluginCallRequestedEvent, 'type' | 'at'>;

/** The card's "From" (for a source with a file), "Entry" and "Field" rows. */
export function supplyRows(
  supply: NonNullable<CallRequest['secret_supply']>,
  source: TypingSource | null,
): PreviewField[] {
  const rows: PreviewField[] = [];
  if (source !== null && 'file' in source) rows.push({ label: 'From', value: fromText(source) });
  rows.push({ label: 'Entry', value: supply.entry });
  rows.push({ label: 'Field', value: secretWhat('keepass', supply.field) });
  return rows;
}

/** The plugin's rows with its "Entry" and "Field" replaced by the supply's, after "Source". */
export function withSupplyRows(
  fields: readonly PreviewField[],
  rows: readonly PreviewField[],
): PreviewField[] {
  const kept = fields.filter((f) => f.label !== 'Entry' && f.label !== 'Field');
  const source = kept.findIndex((f) => f.label === 'Source');
  const first = fields.findIndex((f) => f.label === 'Entry' || f.label === 'Field');
  const before =
    first < 0 ? kept.length : fields.slice(0, first).filter((f) => kept.includes(f)).length;
  const at = source >= 0 ? source + 1 : before;
  return [...kept.slice(0, at), ...rows, ...kept.slice(at)];
}

export interface SecretSupplyState {
  supply: CallRequest['secret_supply'] | null;
  /** The rows the card shows in place of the plugin's "Entry" and "Field"; empty without a supply. */
  rows: PreviewField[];
  source: TypingSource | null;
  hold: string | null;
  refresh: () => void;
  /** Re-resolves, reads on the serving machine and answers "allow_once"; rejects with the line to show. */
  allow: () => Promise<void>;
}

export function useSecretSupply(input: {
  request: CallRequest | null;
  access: MachineAccess | null;
  api: Pick<PluginsApi, 'callRespond'> | null;
  paneId: string;
  /** This machine's name, for the serving machine's audit log. */
  thisMachine: string;
}): SecretSupplyState {
  const { request, access, api, paneId, thisMachine } = input;
  const supply =
    request !== null && request.target_machine === undefined
      ? (request.secret_supply ?? null)
      : null;
  const requestId = request?.request_id ?? null;
  const [source, setSource] = useState<TypingSource | null>(null);
  const [refused, setRefused] = useState<{ id: string; line: string } | null>(null);
  const [round, setRound] = useState(0);
  const timedOut = useRef(new Set<string>());
  const refresh = useCallback(() => setRound((r) => r + 1), []);

  useEffect(() => {
    if (supply === null || access === null) return undefined;
    const controller = new AbortController();
    void resolveTypingSource(access, readLastDatabase(), controller.signal).then((found) => {
      if (!controller.signal.aborted) setSource(found);
    });
    return () => controller.abort();
  }, [supply === null, access, requestId, round]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (supply === null) return undefined;
    const onFocus = () => refresh();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [supply === null, refresh]); // eslint-disable-line react-hooks/exhaustive-deps

  let hold: string | null = null;
  if (supply !== null && request !== null) {
    if (!supplyMatches(request as PluginCallRequestedEvent)) hold = MISMATCH_LINE;
    else if (access === null) hold = NO_SOURCE_LINE;
    else if (source === null) hold = FINDING_LINE;
    else hold = sourceHold(source) ?? (refused?.id === requestId ? refused.line : null);
  }

  const allow = async (): Promise<void> => {
    if (
      supply === null ||
      supply === undefined ||
      request === null ||
      access === null ||
      api === null
    )
      throw new Error(NO_SOURCE_LINE);
    const shown = source;
    const now = await resolveTypingSource(access, readLastDatabase());
    if (shown === null || !sameTarget(shown, now)) {
      setSource(now);
      throw new Error(MOVED_LINE);
    }
    setSource(now);
    const held = sourceHold(now);
    if (held !== null || !('machineId' in now)) throw new Error(held ?? NO_SOURCE_LINE);
    // The value lives in this local only, for the one answer it goes out with.
    const secret = await readForTyping(access, now, {
      entry: supply.entry,
      field: supply.field,
      forMachine: thisMachine,
      forRequest: request.request_id,
    }).catch((error: unknown) => {
      const line = error instanceof Error ? error.message : String(error);
      if (error instanceof TypingReadRefused) setRefused({ id: request.request_id, line });
      throw new Error(line, { cause: error });
    });
    try {
      await api.callRespond(paneId, request.request_id, 'allow_once', {
        supply: {
          secret,
          served_by: { machine_id: now.machineId, name: now.machineName || now.machineId },
        },
      });
    } catch (error) {
      if (error instanceof ControlError && error.code === 'timeout') {
        timedOut.current.add(request.request_id);
        throw new Error(timedOutLine(now.machineName), { cause: error });
      }
      if (
        error instanceof ControlError &&
        error.code === 'not_found' &&
        timedOut.current.has(request.request_id)
      )
        throw new Error(ENDED_LINE, { cause: error });
      throw error;
    }
  };

  const rows = supply === null || supply === undefined ? [] : supplyRows(supply, source);
  return { supply, rows, source, hold, refresh, allow };
}
