// The remote-card service: how a plugin call card about another machine is previewed on that
// machine, claimed on the agent's machine and run on the target. Only the interface lives here;
// a window that can carry such a call provides it, and without it the card cannot allow.

import { createContext, useContext } from 'react';
import type { PluginCallRequestedEvent, PreviewField } from '../core/events';
import type { AutoFleet } from '../fleet/autoPick';

/** The card as the service reads it. */
export type RemoteCallCard = Omit<PluginCallRequestedEvent, 'type' | 'at'>;

/** Where the card's answers go: the daemon of the machine the agent's pane lives on. */
export interface RemoteOrigin {
  paneId: string;
  provider?: string;
  machineId: string;
}

export type RemotePreview =
  | { kind: 'ready'; machineName: string; commandLine: string; fields: readonly PreviewField[] }
  | { kind: 'refused'; machineName: string; content: string }
  | { kind: 'unreachable'; machineName: string; reason: string };

export type ReadyPreview = Extract<RemotePreview, { kind: 'ready' }>;

export type AutoPick =
  | { kind: 'picked'; machineName: string; line: string; key: string }
  | { kind: 'none'; reason: string };

/** The machines an automatic pick chooses among: every machine's tree, hello, tools, resources. */
export type { AutoFleet };

/** The claim went out but no answer came back: the card may have been taken. */
export class ClaimUnknown extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ClaimUnknown';
  }
}

export interface RemoteCardApi {
  /** Resolves, never rejects; an abort resolves "unreachable". */
  preview(
    card: RemoteCallCard,
    origin: RemoteOrigin,
    signal: AbortSignal,
    fleet: AutoFleet | null,
  ): Promise<RemotePreview>;
  /** Resolves once the claim is taken; rejects when refused, with `ClaimUnknown` when unanswered. */
  allow(
    card: RemoteCallCard,
    origin: RemoteOrigin,
    preview: ReadyPreview,
    fleet: AutoFleet | null,
  ): Promise<void>;
  deny(card: RemoteCallCard, origin: RemoteOrigin, refusal?: string): Promise<void>;
  /** The automatic pick for a card whose target is "auto", or nothing for another card. */
  pick?(card: RemoteCallCard, fleet: AutoFleet | null, origin: RemoteOrigin): AutoPick | null;
  /** Moves whenever what `preview` reads changes. */
  readonly readiness: number;
  subscribe(listener: () => void): () => void;
}

export const RemoteCardContext = createContext<RemoteCardApi | null>(null);
export const AutoFleetContext = createContext<AutoFleet | null>(null);

/** The service, or null in a view that cannot carry a call to another machine. */
export function useRemoteCard(): RemoteCardApi | null {
  return useContext(RemoteCardContext);
}
