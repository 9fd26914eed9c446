// What a machine has to offer (processors, load, memory, graphics cards), read from its
// `machine.resources` reply, which may come from a remote daemon: a value that is not exactly the
// promised shape is dropped, so the view omits what it would feed rather than drawing a guess.
// Polled while a view shows it.

import { useEffect, useMemo, useRef, useState } from 'react';
import { isUnsupportedRefusal } from '../core/controlError';
import type { RequestType } from '../core/protocol';
import { asObject, isFiniteNumber } from '../core/shape';
import { type ChromeWorkReport, parseChromeWork } from './chromeWork';
import { GPU_TEXT_MAX, remoteText } from './remoteText';

export interface MachineGpu {
  vendor: string;
  model: string;
  memory?: number;
}

export interface MachineResources {
  cpus: number;
  load?: number;
  mem_total?: number;
  mem_free?: number;
  gpus: MachineGpu[];
  /** The work Chrome profile report, when the daemon sends one that reads. */
  chrome_work?: ChromeWorkReport;
}

export type MachineResourcesById = Readonly<Record<string, MachineResources>>;

export const RESOURCES_POLL_MS = 5_000;
const MAX_GPUS = 8;
const MAX_LOAD = 1_000;
const GIB = 2 ** 30;

// A card's texts come from a remote daemon: cleaned of control, format and direction marks first.
function gpuText(value: unknown): string {
  return typeof value === 'string' ? remoteText(value, GPU_TEXT_MAX) : '';
}

const bytes = (value: unknown): number | undefined =>
  isFiniteNumber(value) && value >= 0 ? value : undefined;

export function parseResources(reply: unknown): MachineResources | null {
  const r = asObject(reply);
  if (r === null) return null;
  const { cpus } = r;
  if (!isFiniteNumber(cpus) || cpus <= 0 || !Number.isInteger(cpus)) return null;
  if (r.gpus !== undefined && !Array.isArray(r.gpus)) return null;
  const gpus: MachineGpu[] = [];
  for (const entry of (r.gpus as unknown[] | undefined)?.slice(0, MAX_GPUS) ?? []) {
    const g = asObject(entry);
    if (g === null) continue;
    const model = gpuText(g.model);
    if (model === '') continue;
    const gpu: MachineGpu = { vendor: gpuText(g.vendor), model };
    const memory = bytes(g.memory);
    if (memory !== undefined) gpu.memory = memory;
    gpus.push(gpu);
  }
  const out: MachineResources = { cpus, gpus };
  if (isFiniteNumber(r.load) && r.load >= 0) out.load = Math.min(r.load, MAX_LOAD);
  const total = bytes(r.mem_total);
  const free = bytes(r.mem_free);
  if (total !== undefined) out.mem_total = total;
  if (free !== undefined && (total === undefined || free <= total)) out.mem_free = free;
  const chrome = parseChromeWork(r.chrome_work);
  if (chrome !== null) out.chrome_work = chrome;
  return out;
}

/** GiB to one decimal below 10, whole from 10 up. */
export function gigabytes(value: number): string {
  const gb = Math.round((value / GIB) * 10) / 10;
  return gb >= 10 ? String(Math.round(gb)) : gb.toFixed(1);
}

/** The model without its maker and product-line words; a model that is only a brand stays whole. */
export function shortGpuModel(model: string): string {
  const trimmed = model.trim();
  const short = trimmed
    .replace(/^(nvidia|amd|intel)\s+/i, '')
    .replace(/^(geforce|radeon)\s+/i, '')
    .trim();
  return short === '' ? trimmed : short;
}

/** One line under a Machine field: "8 CPU · load 1.2 · 9.5 GB free · RTX 4090 +1". */
export function resourcesHint(r: MachineResources): string {
  const parts = [`${r.cpus} CPU`];
  if (r.load !== undefined) parts.push(`load ${r.load.toFixed(1)}`);
  if (r.mem_free !== undefined) parts.push(`${gigabytes(r.mem_free)} GB free`);
  const [first, ...more] = r.gpus;
  if (first === undefined) parts.push('GPU none');
  else parts.push(shortGpuModel(first.model) + (more.length > 0 ? ` +${more.length}` : ''));
  return parts.join(' · ');
}

/** "16 CPU · load 2.1 · 18 / 64 GB free": what the machine card's Resources row reads. */
export function resourcesLine(r: MachineResources): string {
  const parts = [`${r.cpus} CPU`];
  if (r.load !== undefined) parts.push(`load ${r.load.toFixed(1)}`);
  if (r.mem_free !== undefined && r.mem_total !== undefined)
    parts.push(`${gigabytes(r.mem_free)} / ${gigabytes(r.mem_total)} GB free`);
  return parts.join(' · ');
}

/** Each card as its model, with its memory in GB when known; none without cards. */
export function gpuList(r: MachineResources): string | null {
  if (r.gpus.length === 0) return null;
  return r.gpus
    .map((g) => (g.memory === undefined ? g.model : `${g.model} · ${gigabytes(g.memory)} GB`))
    .join(', ');
}

export function gpuLine(r: MachineResources): string | null {
  const list = gpuList(r);
  return list === null ? null : `GPU ${list}`;
}

function sameResources(a: MachineResources | undefined, b: MachineResources): boolean {
  return a !== undefined && JSON.stringify(a) === JSON.stringify(b);
}

export type ResourcesRequester = (
  type: RequestType,
  params?: Record<string, unknown>,
) => Promise<unknown>;

/**
 * Polls `machine.resources` of each machine at once and then every 5 s while enabled. A machine
 * asked through `requesterOf` gives null when it cannot be reached now. A failed read or a reply
 * that does not parse removes the machine's entry; a daemon that does not know the request is
 * not asked again while the view stays mounted. Answers after the poll stopped change nothing.
 */
export function useMachineResources(
  machineIds: readonly string[],
  enabled: boolean,
  requesterOf: (machineId: string) => ResourcesRequester | null,
): MachineResourcesById {
  const [held, setHeld] = useState<Record<string, MachineResources>>({});
  const refusing = useRef(new Set<string>());
  const latest = useRef(requesterOf);
  useEffect(() => {
    latest.current = requesterOf;
  });
  const key = [...new Set(machineIds)].join('\n');
  useEffect(() => {
    if (!enabled || key === '') return undefined;
    const ids = key.split('\n');
    let live = true;
    const asking = new Set<string>();
    const drop = (id: string) =>
      setHeld((h) => {
        if (!Object.hasOwn(h, id)) return h;
        const next = { ...h };
        delete next[id];
        return next;
      });
    const poll = () => {
      for (const id of ids) {
        if (refusing.current.has(id) || asking.has(id)) continue;
        const request = latest.current(id);
        if (request === null) {
          drop(id);
          continue;
        }
        asking.add(id);
        request('machine.resources').then(
          (reply) => {
            asking.delete(id);
            if (!live) return;
            const parsed = parseResources(reply);
            if (parsed === null) drop(id);
            else setHeld((h) => (sameResources(h[id], parsed) ? h : { ...h, [id]: parsed }));
          },
          (error: unknown) => {
            asking.delete(id);
            if (!live) return;
            if (isUnsupportedRefusal(error)) refusing.current.add(id);
            drop(id);
          },
        );
      }
    };
    poll();
    const timer = setInterval(poll, RESOURCES_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [enabled, key]);
  return useMemo(() => {
    if (!enabled) return {};
    const ids = new Set(key.split('\n'));
    return Object.fromEntries(Object.entries(held).filter(([id]) => ids.has(id)));
  }, [enabled, key, held]);
}
