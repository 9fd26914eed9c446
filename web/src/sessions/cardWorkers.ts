// The sessions working a blocking card, read from the panes whose primary card it is. Showing a
// worker sends nothing, so it can never resolve or release a blocker.

import { isWorkingNow, liveStateText, liveTone, type RowTone } from './awaits';
import { NO_SESSION_KNOWN } from './cardBlocks';
import type { PaneFound } from './paneFocus';

export interface CardWorker {
  paneId: string;
  found: PaneFound;
}

export interface CardWorkerRow {
  paneId: string;
  title: string;
  words: string;
  tone: RowTone;
  working: boolean;
}

export interface CardWorkerView {
  sentence?: string;
  rows: CardWorkerRow[];
  working: boolean;
}

function workerRow({ paneId, found }: CardWorker): CardWorkerRow {
  const exited = found.status === 'exited';
  // A live state kept on an exited pane is stale.
  const words = exited ? 'exited' : found.state === undefined ? '' : liveStateText(found.state);
  return {
    paneId,
    title: found.title,
    words,
    tone: liveTone(found.state, exited),
    working: isWorkingNow(found.state, exited),
  };
}

/** The worker line of a blocking card; none known says so in a sentence. */
export function cardWorkerView(workers: readonly CardWorker[]): CardWorkerView {
  const rows = workers.map(workerRow);
  const working = rows.some((row) => row.working);
  if (rows.length === 0) return { sentence: NO_SESSION_KNOWN, rows, working };
  if (rows.length === 1) return { rows, working };
  return { sentence: `${rows.length} sessions on this card`, rows, working };
}
