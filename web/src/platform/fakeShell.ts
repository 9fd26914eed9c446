// Test helper: a stand-in for the shell's bindings that records calls and answers by command.

import { vi } from 'vitest';

export interface FakeShell {
  calls: { command: string; args: unknown }[];
  answer: Map<string, (args: unknown) => unknown>;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
}

/** Installs the fake on `window`; a command without an answer resolves null. */
export function installFakeShell(): FakeShell {
  const handlers = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let next = 1;
  const shell: FakeShell = {
    calls: [],
    answer: new Map(),
    emit(event, payload) {
      for (const h of [...handlers.values()]) if (h.event === event) h.handler(payload);
    },
    listeners(event) {
      return [...handlers.values()].filter((h) => h.event === event).length;
    },
  };
  window.__TARVO_IPC__ = {
    invoke: vi.fn(async (command: string, args?: unknown) => {
      shell.calls.push({ command, args });
      const answer = shell.answer.get(command);
      return answer ? answer(args) : null;
    }),
    invokeRaw: vi.fn(async () => null),
    listen: (event, handler) => {
      handlers.set(next, { event, handler });
      return next++;
    },
    unlisten: (id) => {
      handlers.delete(id);
    },
  };
  return shell;
}

export function removeFakeShell(): void {
  delete window.__TARVO_IPC__;
}
