// Filling an empty slot of a split with a session of the same workspace: its panes go into the
// split's tab one at a time, in order, and the first refusal stops the rest, so a session is
// never scattered further than the one pane that could not go. A short move says how far it got.

import type { RequestType } from '../core/protocol';
import type { Workspace } from '../core/types/machineState';
import type { ToastInput } from '../ui/kit/toast';

type Request = (type: RequestType, params: Record<string, unknown>) => Promise<unknown>;

/** How a move went: the panes moved of those the session held, and the refusal that stopped it. */
export interface SlotMove {
  moved: number;
  total: number;
  error?: string;
}

export const MOVE_NOTHING = 'Could not move that session';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Moves every pane of the source tab into the target tab, one "pane.move" at a time. */
export async function moveSessionIntoSlot(
  request: Request,
  workspace: Workspace,
  sourceTabId: string,
  targetTabId: string,
): Promise<SlotMove> {
  const source = workspace.tabs.find((t) => t.id === sourceTabId);
  const paneIds = source === undefined ? [] : source.panes.map((p) => p.id);
  let moved = 0;
  for (const paneId of paneIds) {
    try {
      await request('pane.move', { pane_id: paneId, tab_id: targetTabId });
    } catch (error) {
      return { moved, total: paneIds.length, error: messageOf(error) };
    }
    moved += 1;
  }
  return { moved, total: paneIds.length };
}

/**
 * The warning of a move that did not take the whole session, with the refusal's words as its
 * detail; null when every pane went.
 */
export function slotMoveFailure(result: SlotMove, message = result.error): ToastInput | null {
  if (result.total > 0 && result.moved === result.total) return null;
  return {
    title:
      result.moved === 0
        ? MOVE_NOTHING
        : `Moved ${result.moved} of ${result.total} panes, the rest stayed in their tab`,
    ...(message !== undefined && message !== '' ? { detail: message } : {}),
    tone: 'warn',
  };
}
