// A scripted native bridge for the machines tests: answers by command, records every call, and
// delivers events to the page's subscribers.

import type { LocalDaemonTarget } from './records';
import type { MachineTransport } from './transport';

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeTransport extends MachineTransport {
  calls: { command: string; args: Record<string, unknown> }[];
  answers: Map<string, Answer>;
  emit(event: string, payload: unknown): void;
  listening(event: string): number;
}

export function fakeTransport(answers: Record<string, Answer> = {}): FakeTransport {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const transport: FakeTransport = {
    calls: [],
    answers: new Map(Object.entries(answers)),
    async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      transport.calls.push({ command, args });
      const answer = transport.answers.get(command);
      if (!answer) throw new Error(`${command} is not scripted`);
      return (await answer(args)) as T;
    },
    async listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      const h = handler as (payload: unknown) => void;
      set.add(h);
      return () => {
        set.delete(h);
      };
    },
    async nativeAdminStatus() {
      return { administrator: false, available: false };
    },
    emit(event, payload) {
      for (const h of [...(handlers.get(event) ?? [])]) h(payload);
    },
    listening(event) {
      return handlers.get(event)?.size ?? 0;
    },
  };
  return transport;
}

/** One install target as the shell lists it; a WSL one is labelled as the shell labels it. */
export function installTarget(
  id: string,
  kind: 'native' | 'wsl',
  available = true,
  reason = '',
): LocalDaemonTarget {
  return { id, label: kind === 'wsl' ? `WSL: ${id}` : id, kind, available, reason };
}
