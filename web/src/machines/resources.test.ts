import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import {
  gigabytes,
  parseResources,
  resourcesHint,
  RESOURCES_POLL_MS,
  shortGpuModel,
  useMachineResources,
} from './resources';

const GIB = 2 ** 30;

describe('reading machine.resources', () => {
  it.each([
    ['no object', 'busy', null],
    ['no cpus', { gpus: [] }, null],
    ['cpus 0', { cpus: 0 }, null],
    ['cpus 8.5', { cpus: 8.5 }, null],
    ['gpus not a list', { cpus: 2, gpus: {} }, null],
    ['the least reply', { cpus: 2 }, { cpus: 2, gpus: [] }],
    ['a load capped', { cpus: 2, load: 5000 }, { cpus: 2, load: 1000, gpus: [] }],
    ['a negative load dropped', { cpus: 2, load: -1 }, { cpus: 2, gpus: [] }],
    [
      'free memory above the total dropped alone',
      { cpus: 2, mem_total: 4, mem_free: 8 },
      { cpus: 2, mem_total: 4, gpus: [] },
    ],
    [
      'the work Chrome report',
      { cpus: 2, chrome_work: { state: 'not_windows' } },
      {
        cpus: 2,
        gpus: [],
        chrome_work: {
          state: 'not_windows',
          reasons: [],
          vendors: { claude: 'unknown', codex: 'unknown' },
        },
      },
    ],
    [
      'a work Chrome report that does not read dropped alone',
      { cpus: 2, chrome_work: { state: 'maybe' } },
      { cpus: 2, gpus: [] },
    ],
  ] as const)('%s', (_, reply, want) => {
    expect(parseResources(reply)).toEqual(want);
  });

  it('keeps the first eight GPUs, each with a model', () => {
    const gpus = [
      { vendor: 'NVIDIA', model: '  ' },
      { vendor: 7, model: `  ${'x'.repeat(100)}  `, memory: -1 },
      ...Array.from({ length: 10 }, (_, i) => ({ vendor: 'AMD', model: `card ${i}`, memory: GIB })),
    ];
    const got = parseResources({ cpus: 1, gpus })!.gpus;
    expect(got).toHaveLength(7);
    expect(got[0]).toEqual({ vendor: '', model: 'x'.repeat(80) });
    expect(got[1]).toEqual({ vendor: 'AMD', model: 'card 0', memory: GIB });
  });

  it('words the figures', () => {
    expect(gigabytes(10_200_547_328)).toBe('9.5');
    expect(gigabytes(25_769_803_776)).toBe('24');
    expect(shortGpuModel('NVIDIA GeForce RTX 4090')).toBe('RTX 4090');
    expect(shortGpuModel('AMD Radeon RX 7900')).toBe('RX 7900');
    expect(shortGpuModel('NVIDIA')).toBe('NVIDIA');
    const gpu = (model: string) => ({ vendor: '', model });
    expect(
      resourcesHint({
        cpus: 16,
        load: 2.14,
        mem_free: 18 * GIB,
        gpus: [gpu('NVIDIA GeForce RTX 4090'), gpu('b')],
      }),
    ).toBe('16 CPU · load 2.1 · 18 GB free · RTX 4090 +1');
    expect(resourcesHint({ cpus: 2, gpus: [] })).toBe('2 CPU · GPU none');
  });
});

describe('polling machine.resources', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks every machine each poll, drops a failed one and never asks a refusing one again', async () => {
    const asked: string[] = [];
    const answers: Record<string, () => Promise<unknown>> = {
      a: async () => ({ cpus: 4, load: 1 }),
      b: async () =>
        Promise.reject(new ControlError('bad_request', 'unknown request type "machine.resources"')),
      c: async () => Promise.reject(new Error('timeout')),
    };
    const requesterOf = (id: string) => async () => {
      asked.push(id);
      return answers[id]!();
    };
    const { result, rerender } = renderHook(
      ({ enabled }) => useMachineResources(['a', 'b', 'c', 'a'], enabled, requesterOf),
      { initialProps: { enabled: true } },
    );
    await act(async () => {});
    expect(result.current).toEqual({ a: { cpus: 4, load: 1, gpus: [] } });
    expect(asked.sort()).toEqual(['a', 'b', 'c']);
    asked.length = 0;
    answers.a = async () => Promise.reject(new Error('gone'));
    await act(async () => vi.advanceTimersByTime(RESOURCES_POLL_MS));
    expect(asked.sort()).toEqual(['a', 'c']);
    expect(result.current).toEqual({});
    rerender({ enabled: false });
    asked.length = 0;
    await act(async () => vi.advanceTimersByTime(RESOURCES_POLL_MS * 2));
    expect(asked).toEqual([]);
  });

  it('keeps an answer that lands after the poll stopped out', async () => {
    let answer: (value: unknown) => void = () => {};
    const requesterOf = () => () => new Promise((resolve) => (answer = resolve));
    const { result, rerender } = renderHook(
      ({ enabled }) => useMachineResources(['a'], enabled, requesterOf),
      { initialProps: { enabled: true } },
    );
    rerender({ enabled: false });
    await act(async () => answer({ cpus: 2 }));
    rerender({ enabled: true });
    expect(result.current).toEqual({});
  });
});
