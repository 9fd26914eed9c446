// The words the pin rail and strip share: who wrote the message, and a chip's accessible name.

import { stampLabel } from '../timeLabels';
import type { PinEntry } from './pins';

export const LABEL_PREVIEW_CHARS = 120;

export interface PinListProps {
  entries: readonly PinEntry[];
  agentName: string;
  onJump: (messageId: string) => void;
  onUnpin: (messageId: string) => void;
  onOpenSaved: (messageId: string) => void;
}

export function pinAuthor(entry: PinEntry, agentName: string): string {
  return entry.pin.role === 'user' ? 'You' : agentName;
}

/** Nothing to open: the message left the history and no copy was kept. */
export function pinUnusable(entry: PinEntry): boolean {
  return !entry.available && !entry.saved;
}

export function pinChipName(entry: PinEntry, agentName: string, today: string): string {
  const head = `Pin ${entry.number}, ${pinAuthor(entry, agentName)}, ${stampLabel(entry.pin.at, today)}`;
  if (pinUnusable(entry)) return `${head}, unavailable`;
  const chars = [...entry.preview];
  const preview =
    chars.length > LABEL_PREVIEW_CHARS
      ? `${chars.slice(0, LABEL_PREVIEW_CHARS).join('')}...`
      : entry.preview;
  return `${head}${entry.saved ? ', saved copy' : ''}: ${preview}`;
}

/** A chip or row was chosen: jump to a loaded message, open a kept copy, else nothing. */
export function choosePin(
  entry: PinEntry,
  props: Pick<PinListProps, 'onJump' | 'onOpenSaved'>,
): boolean {
  if (entry.available) props.onJump(entry.pin.message_id);
  else if (entry.saved) props.onOpenSaved(entry.pin.message_id);
  else return false;
  return true;
}
