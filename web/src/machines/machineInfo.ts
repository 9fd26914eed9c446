// What a daemon says about the connection it holds with this client (`machine.info`): how it is
// reached, the paired device on the other end, uptime, reconnects and the projects folder in
// force. The reply may come from a remote daemon, so anything not exactly the promised shape is
// dropped, and every text it hands over is cleaned before it is drawn.

import { useEffect, useState } from 'react';
import type { RequestType } from '../core/protocol';
import { asObject, isFiniteNumber } from '../core/shape';
import { remoteText } from './remoteText';

export const MACHINE_TRANSPORTS = ['loopback', 'tailscale', 'tls', 'native-pipe'] as const;
export type MachineTransportKind = (typeof MACHINE_TRANSPORTS)[number];

export interface MachineDevice {
  name: string;
  paired_at: string;
  serial?: string;
}

export interface MachineInfo {
  transport: MachineTransportKind;
  peer: string;
  device: MachineDevice | null;
  uptime_seconds: number;
  reconnects: number;
  projects_root?: string;
}

const counter = (value: unknown): value is number => isFiniteNumber(value) && value >= 0;

function readDevice(value: unknown): MachineDevice | null | undefined {
  if (value === null || value === undefined) return null;
  const d = asObject(value);
  if (d === null || typeof d.name !== 'string' || typeof d.paired_at !== 'string') return undefined;
  const device: MachineDevice = { name: remoteText(d.name), paired_at: remoteText(d.paired_at) };
  if (typeof d.serial === 'string') device.serial = remoteText(d.serial);
  return device;
}

export function parseMachineInfo(reply: unknown): MachineInfo | null {
  const r = asObject(reply);
  if (r === null) return null;
  const transport = r.transport;
  if (!(MACHINE_TRANSPORTS as readonly unknown[]).includes(transport)) return null;
  if (typeof r.peer !== 'string' || !counter(r.uptime_seconds) || !counter(r.reconnects))
    return null;
  const device = readDevice(r.device);
  if (device === undefined) return null;
  const info: MachineInfo = {
    transport: transport as MachineTransportKind,
    peer: remoteText(r.peer),
    device,
    uptime_seconds: r.uptime_seconds,
    reconnects: r.reconnects,
  };
  if (typeof r.projects_root === 'string' && r.projects_root !== '')
    info.projects_root = r.projects_root;
  return info;
}

export function formatTransport(transport: MachineTransportKind, peer: string): string {
  switch (transport) {
    case 'native-pipe':
      return `Native pipe · ${peer}`;
    case 'loopback':
      return `Loopback · ${peer}`;
    case 'tailscale':
      return 'Tailscale · mTLS';
    case 'tls':
      return 'Direct · mTLS';
  }
}

export function formatUptime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const days = Math.floor(s / 86_400);
  const hours = Math.floor((s % 86_400) / 3_600);
  const minutes = Math.floor((s % 3_600) / 60);
  if (days > 0) return `${days}d ${hours}h`;
  if (hours > 0) return `${hours}h ${minutes}m`;
  return `${minutes}m`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function formatDevice(device: MachineDevice | null): string {
  if (device === null) return 'this device';
  const at = new Date(device.paired_at);
  const day = Number.isNaN(at.getTime())
    ? device.paired_at
    : `${at.getUTCDate()} ${MONTHS[at.getUTCMonth()] ?? ''}`;
  return `${device.name} · paired ${day}`;
}

export function formatReconnects(count: number): string {
  const n = Math.max(0, Math.floor(count));
  return `${n} ${n === 1 ? 'reconnect' : 'reconnects'}`;
}

export type InfoRequester = (type: RequestType) => Promise<unknown>;

/**
 * Asks `machine.info` through a quiet request function and answers the parsed reply, or none
 * without a function, on a refusal and for a reply that does not parse. A new `refreshKey` (the
 * hello, say) asks again; an answer that arrives after the inputs changed is ignored.
 */
export function useMachineInfo(
  request: InfoRequester | null,
  refreshKey: unknown,
): MachineInfo | null {
  const [held, setHeld] = useState<{ key: unknown; request: unknown; info: MachineInfo | null }>({
    key: undefined,
    request: undefined,
    info: null,
  });
  useEffect(() => {
    if (request === null) return undefined;
    let live = true;
    request('machine.info').then(
      (reply) => {
        if (live) setHeld({ key: refreshKey, request, info: parseMachineInfo(reply) });
      },
      () => {
        if (live) setHeld({ key: refreshKey, request, info: null });
      },
    );
    return () => {
      live = false;
    };
  }, [request, refreshKey]);
  return request !== null && held.key === refreshKey && held.request === request ? held.info : null;
}
