// A requester for hook tests whose answers the test hands out one by one, in the order asked.
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import type { ControlRequester } from '../core/controlRequester';

export function controlledRequester() {
  const pending: {
    type: string;
    params: Record<string, unknown> | undefined;
    resolve: (v: unknown) => void;
    reject: (e: unknown) => void;
  }[] = [];
  const request = vi.fn(
    (type: string, params?: Record<string, unknown>) =>
      new Promise((resolve, reject) => pending.push({ type, params, resolve, reject })),
  );
  return {
    request: request as unknown as ControlRequester,
    calls: () => request.mock.calls.length,
    type: (index: number) => pending[index]!.type,
    params: (index: number) => pending[index]!.params,
    answer: async (index: number, reply: unknown) => {
      await act(async () => pending[index]!.resolve(reply));
    },
    refuse: async (index: number, error: unknown) => {
      await act(async () => pending[index]!.reject(error));
    },
  };
}
