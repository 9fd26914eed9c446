// A value held on the clipboard for a moment (an auth key, a one-time code) and cleared after,
// unless the person has copied something of their own meanwhile.

import { readText, writeText } from '../core/clipboard';

export type HoldOutcome = 'cleared' | 'kept' | 'failed';

export interface ClipboardHold {
  until: number;
  cancel(): void;
  done: Promise<HoldOutcome>;
}

export interface ClipboardAccess {
  writeText(text: string): Promise<boolean>;
  readText(): Promise<string | null>;
}

const systemClipboard: ClipboardAccess = { writeText, readText };

export function holdOnClipboard(
  value: string,
  seconds: number,
  clipboard: ClipboardAccess = systemClipboard,
  now: number = Date.now(),
): ClipboardHold {
  const delayMs = Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 1000;
  let ended = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let settle: (outcome: HoldOutcome) => void = () => {};
  const done = new Promise<HoldOutcome>((resolve) => {
    settle = resolve;
  });
  const end = (outcome: HoldOutcome) => {
    if (ended) return;
    ended = true;
    if (timer !== null) clearTimeout(timer);
    settle(outcome);
  };

  const fire = async () => {
    try {
      const current = await clipboard.readText();
      if (ended) return;
      if (current !== value) return end('kept');
      const cleared = await clipboard.writeText('');
      end(cleared ? 'cleared' : 'failed');
    } catch {
      end('failed');
    }
  };

  void (async () => {
    let written: boolean;
    try {
      written = await clipboard.writeText(value);
    } catch {
      written = false;
    }
    if (!written) return end('failed');
    if (ended) return; // cancelled while the write was in flight: the value stays
    timer = setTimeout(() => void fire(), delayMs);
  })();

  return { until: now + delayMs, cancel: () => end('kept'), done };
}
