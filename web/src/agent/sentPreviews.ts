// The previews of images this window sent, per pane, for as long as the window runs: a pane that
// unmounted, or came back on a snapshot, still pairs its own echoed messages with them. Keyed by
// the pane key (`refKey` of machine and pane), since two machines can hand out the same pane id.

import { IMAGE_OUTBOX_BYTES, IMAGE_OUTBOX_LIMIT, entryBytes } from './folds';
import type { OutboxEntry, SentImage } from './feedState';

interface Held {
  entry: OutboxEntry;
  /** Order of remembering across every pane, oldest lowest. */
  order: number;
}

const byPane = new Map<string, Held[]>();
let counter = 0;

/** Keeps a send's previews; a send without images keeps nothing. */
export function rememberSentPreviews(
  paneKey: string,
  ref: string,
  images: readonly SentImage[],
): void {
  if (images.length === 0) return;
  const list = [
    ...(byPane.get(paneKey) ?? []),
    { entry: { ref, images: [...images] }, order: counter++ },
  ];
  byPane.set(paneKey, list.slice(-IMAGE_OUTBOX_LIMIT));
  trimAcrossPanes();
}

// Across every pane, the oldest entry goes while more than one is held and the total is over
// the budget.
function trimAcrossPanes(): void {
  let total = 0;
  let count = 0;
  for (const list of byPane.values()) {
    for (const held of list) {
      total += entryBytes(held.entry);
      count += 1;
    }
  }
  while (count > 1 && total > IMAGE_OUTBOX_BYTES) {
    let oldestPane: string | null = null;
    let oldest = Infinity;
    for (const [pane, list] of byPane) {
      const first = list[0];
      if (first !== undefined && first.order < oldest) {
        oldest = first.order;
        oldestPane = pane;
      }
    }
    if (oldestPane === null) return;
    const list = byPane.get(oldestPane)!;
    const [dropped, ...rest] = list;
    total -= entryBytes(dropped!.entry);
    count -= 1;
    if (rest.length === 0) byPane.delete(oldestPane);
    else byPane.set(oldestPane, rest);
  }
}

/** The previews this window holds for the pane, oldest first. */
export function sentPreviewsFor(paneKey: string): OutboxEntry[] {
  return (byPane.get(paneKey) ?? []).map((held) => held.entry);
}

/** The pane closed: its previews go with its draft. */
export function forgetSentPreviews(paneKey: string): void {
  byPane.delete(paneKey);
}

/** Test hook: nothing held. */
export function resetSentPreviewsForTests(): void {
  byPane.clear();
  counter = 0;
}
