import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import {
  formatDevice,
  formatReconnects,
  formatTransport,
  formatUptime,
  parseMachineInfo,
  useMachineInfo,
} from './machineInfo';
import { gpuLine, gpuList, parseResources, resourcesLine } from './resources';

const GIB = 2 ** 30;
const base = { transport: 'loopback', peer: '127.0.0.1', uptime_seconds: 60, reconnects: 0 };

describe('reading machine.info', () => {
  it.each([
    ['not an object', 'busy', null],
    ['an unknown transport', { ...base, transport: 'carrier-pigeon' }, null],
    ['a negative counter', { ...base, reconnects: -1 }, null],
    ['a device given as a text', { ...base, device: 'laptop' }, null],
    ['a device without its pairing time', { ...base, device: { name: 'laptop' } }, null],
    ['a null device', { ...base, device: null }, { ...base, device: null }],
    ['an empty projects root dropped', { ...base, projects_root: '' }, { ...base, device: null }],
    [
      'a device with its serial',
      {
        ...base,
        transport: 'tls',
        device: { name: 'lap', paired_at: '2026-08-03T10:00:00Z', serial: '0a' },
      },
      {
        ...base,
        transport: 'tls',
        device: { name: 'lap', paired_at: '2026-08-03T10:00:00Z', serial: '0a' },
      },
    ],
  ] as const)('%s', (_, reply, want) => {
    expect(parseMachineInfo(reply)).toEqual(want);
  });

  it('cleans the texts a remote daemon names', () => {
    const info = parseMachineInfo({
      ...base,
      peer: '10.0.0.2\u202e',
      device: { name: 'lap\u200btop\n  two', paired_at: 'x' },
    });
    expect(info?.peer).toBe('10.0.0.2');
    expect(info?.device?.name).toBe('laptop two');
  });

  it.each([
    [59, '0m'],
    [90_061, '1d 1h'],
    [3 * 3600 + 20 * 60, '3h 20m'],
    [-5, '0m'],
  ])('formatUptime(%d) is %s', (seconds, text) => {
    expect(formatUptime(seconds)).toBe(text);
  });

  it('words the transport, the device and the reconnects', () => {
    expect(formatTransport('loopback', '127.0.0.1')).toBe('Loopback · 127.0.0.1');
    expect(formatTransport('tls', '10.0.0.2')).toBe('Direct · mTLS');
    expect(formatTransport('native-pipe', 'pipe')).toBe('Native pipe · pipe');
    expect(formatDevice(null)).toBe('this device');
    expect(formatDevice({ name: 'lap', paired_at: '2026-08-03T23:30:00-02:00' })).toBe(
      'lap · paired 4 Aug',
    );
    expect(formatDevice({ name: 'lap', paired_at: 'soon' })).toBe('lap · paired soon');
    expect([0, 1, 2].map(formatReconnects)).toEqual([
      '0 reconnects',
      '1 reconnect',
      '2 reconnects',
    ]);
  });
});

describe('useMachineInfo', () => {
  it('reads again on a new key and drops an answer for the old one', async () => {
    const answers: ((v: unknown) => void)[] = [];
    const request = () => new Promise<unknown>((resolve) => answers.push(resolve));
    const { result, rerender } = renderHook(({ k }) => useMachineInfo(request, k), {
      initialProps: { k: 'a' },
    });
    rerender({ k: 'b' });
    await act(async () => answers[0]?.({ ...base, peer: 'old' }));
    expect(result.current).toBeNull();
    await act(async () => answers[1]?.({ ...base, peer: 'new' }));
    expect(result.current?.peer).toBe('new');
  });

  it('answers none on a refusal', async () => {
    const request = () => Promise.reject(new Error('unknown request type'));
    const { result } = renderHook(() => useMachineInfo(request, 1));
    await act(async () => {});
    expect(result.current).toBeNull();
  });
});

describe('the resources lines', () => {
  it('reads the line and the card list', () => {
    const r = parseResources({
      cpus: 16,
      load: 2.14,
      mem_total: 64 * GIB,
      mem_free: 18 * GIB,
      gpus: [{ vendor: 'NVIDIA', model: 'RTX 4090', memory: 24 * GIB }, { model: 'Arc' }],
    })!;
    expect(resourcesLine(r)).toBe('16 CPU · load 2.1 · 18 / 64 GB free');
    expect(gpuList(r)).toBe('RTX 4090 · 24 GB, Arc');
    expect(gpuLine({ ...r, gpus: [] })).toBeNull();
    expect(resourcesLine({ cpus: 4, gpus: [], mem_free: GIB })).toBe('4 CPU');
  });

  it('strips direction and zero-width marks from a card model and bounds it', () => {
    const r = parseResources({
      cpus: 1,
      gpus: [
        { model: 'RTX\u202e 4090\u200b' },
        { model: '\u200b\u202e' },
        { model: 'x'.repeat(200) },
      ],
    })!;
    expect(r.gpus.map((g) => g.model)).toEqual(['RTX 4090', 'x'.repeat(80)]);
  });
});
