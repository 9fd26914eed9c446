// Latency pings of a terminal pane: an interval while the stream is connected,
// nothing otherwise, and no stale figure next to a reconnecting pill.

import type { StreamConnState } from '../../core/agentStream';
import type { StreamTimers } from '../../core/seqStream';
import { LATENCY_PING_MS } from './terminalBuffer';

export interface LatencyPinger {
  stateChanged(state: StreamConnState): void;
  stop(): void;
}

export function latencyPinger(options: {
  timers: StreamTimers;
  ping: (t: number) => void;
  clearLatency: () => void;
  now?: () => number;
  everyMs?: number;
}): LatencyPinger {
  const { timers, ping, clearLatency } = options;
  const now = options.now ?? Date.now;
  const every = options.everyMs ?? LATENCY_PING_MS;
  let timer: number | null = null;
  const stop = () => {
    if (timer !== null) timers.clearTimer(timer);
    timer = null;
  };
  const schedule = () => {
    timer = timers.setTimer(() => {
      ping(now());
      schedule();
    }, every);
  };
  return {
    stateChanged(state) {
      stop();
      if (state === 'connected') schedule();
      else clearLatency();
    },
    stop,
  };
}
