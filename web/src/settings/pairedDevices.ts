// The paired devices of a machine and the pairing code it mints, as the daemon answers them:
// each reply checked before anything is drawn, with the small words the section shows.

import { asObject } from '../core/shape';
import { relativeAge } from '../core/text';
import type { Scope } from '../core/trust';

export const DEVICE_SCOPES: readonly { scope: Scope; label: string }[] = [
  { scope: 'view', label: 'See everything' },
  { scope: 'terminal', label: 'Use terminal panes' },
  { scope: 'agent', label: 'Drive agent panes' },
  { scope: 'workspace', label: 'Change the layout' },
  { scope: 'machine', label: 'Administer the machine' },
];

export interface PairedDevice {
  serial: string;
  name: string;
  paired_at: string;
  scopes: string[];
  last_seen?: string;
  grandfathered?: true;
  revoked?: true;
  connected?: true;
}

export function parsePairedDevice(raw: unknown): PairedDevice | null {
  const o = asObject(raw);
  if (o === null) return null;
  const { serial, name, paired_at: pairedAt, scopes, last_seen: lastSeen } = o;
  if (typeof serial !== 'string' || serial === '') return null;
  if (typeof name !== 'string' || typeof pairedAt !== 'string') return null;
  if (!Array.isArray(scopes) || !scopes.every((s) => typeof s === 'string')) return null;
  if (lastSeen !== undefined && typeof lastSeen !== 'string') return null;
  const device: PairedDevice = { serial, name, paired_at: pairedAt, scopes: [...scopes] };
  if (typeof lastSeen === 'string') device.last_seen = lastSeen;
  if (o.grandfathered === true) device.grandfathered = true;
  if (o.revoked === true) device.revoked = true;
  if (o.connected === true) device.connected = true;
  return device;
}

/** The devices of a "devices.list" reply, or null when it holds no list. */
export function parsePairedDevices(reply: unknown): PairedDevice[] | null {
  const devices = asObject(reply)?.devices;
  if (!Array.isArray(devices)) return null;
  return devices.map(parsePairedDevice).filter((d): d is PairedDevice => d !== null);
}

export interface SetScopesReply {
  device: PairedDevice | null;
  fleetKept?: boolean;
}

export function parseSetScopesReply(reply: unknown): SetScopesReply {
  const o = asObject(reply);
  const out: SetScopesReply = { device: parsePairedDevice(o?.device) };
  if (typeof o?.fleet_kept === 'boolean') out.fleetKept = o.fleet_kept;
  return out;
}

/** Whether the change was saved here but not kept in the fleet record. */
export const fleetNotKept = (reply: SetScopesReply): boolean => reply.fleetKept === false;

/** The full scope set after one box is toggled. */
export function toggledScopes(
  scopes: readonly string[],
  scope: string,
  checked: boolean,
): string[] {
  const rest = scopes.filter((s) => s !== scope);
  return checked ? [...rest, scope] : rest;
}

export type AddressKind = 'tailscale' | 'lan' | 'hostname';

export const ADDRESS_KIND_NAMES: Readonly<Record<AddressKind, string>> = {
  tailscale: 'Tailscale',
  lan: 'Same network',
  hostname: "This machine's name",
};

export interface PairMintReply {
  code: string;
  expires_at: string;
  ca_fingerprint: string;
  words: string[];
  host: string;
  port: number;
  uri: string;
  qr: { size: number; rows: string[] };
  addresses?: { host: string; kind: AddressKind }[];
}

const QR_MAX_SIZE = 177;

function parseAddresses(raw: unknown): PairMintReply['addresses'] {
  if (!Array.isArray(raw)) return undefined;
  const seen = new Set<string>();
  const out: { host: string; kind: AddressKind }[] = [];
  for (const entry of raw) {
    const o = asObject(entry);
    const host = o?.host;
    const kind = o?.kind;
    if (typeof host !== 'string' || host === '' || seen.has(host)) continue;
    if (kind !== 'tailscale' && kind !== 'lan' && kind !== 'hostname') continue;
    seen.add(host);
    out.push({ host, kind });
  }
  return out.length > 0 ? out : undefined;
}

/** A "pair.mint" reply, or null when any required part fails its check. */
export function parsePairMint(reply: unknown): PairMintReply | null {
  const o = asObject(reply);
  if (o === null) return null;
  const { code, expires_at: expiresAt, ca_fingerprint: ca, words, host, port, uri } = o;
  if (typeof code !== 'string' || code === '') return null;
  if (typeof expiresAt !== 'string' || typeof ca !== 'string') return null;
  if (!Array.isArray(words) || !words.every((w) => typeof w === 'string')) return null;
  if (typeof host !== 'string' || host === '') return null;
  if (typeof port !== 'number' || !Number.isFinite(port)) return null;
  if (typeof uri !== 'string' || uri === '') return null;
  const qr = asObject(o.qr);
  const size = qr?.size;
  const rows = qr?.rows;
  if (typeof size !== 'number' || !Number.isInteger(size) || size < 1 || size > QR_MAX_SIZE)
    return null;
  if (!Array.isArray(rows) || rows.length !== size) return null;
  const shape = new RegExp(`^[01]{${size}}$`);
  if (!rows.every((r) => typeof r === 'string' && shape.test(r))) return null;
  const out: PairMintReply = {
    code,
    expires_at: expiresAt,
    ca_fingerprint: ca,
    words: [...(words as string[])],
    host,
    port,
    uri,
    qr: { size, rows: [...(rows as string[])] },
  };
  const addresses = parseAddresses(o.addresses);
  if (addresses !== undefined) out.addresses = addresses;
  return out;
}

/** Eight characters as two groups of four; anything else as it is. */
export function groupedCode(code: string): string {
  return code.length === 8 ? `${code.slice(0, 4)} ${code.slice(4)}` : code;
}

/** Whole seconds to the stamp, rounded up and never negative; an unreadable stamp is 0. */
export function secondsLeft(expiresAt: string, now: number): number {
  const at = Date.parse(expiresAt);
  if (!Number.isFinite(at)) return 0;
  return Math.max(0, Math.ceil((at - now) / 1000));
}

/** "m:ss" while alive, else "expired". */
export function countdownText(seconds: number): string {
  if (seconds <= 0) return 'expired';
  const s = seconds % 60;
  return `expires in ${Math.floor(seconds / 60)}:${s < 10 ? '0' : ''}${s}`;
}

/** A device serial cut to 12 characters with "…" when longer. */
export const shortSerial = (serial: string): string =>
  serial.length > 12 ? `${serial.slice(0, 12)}…` : serial;

/** "Paired <when>" or "Last seen <when>"; the raw text when the stamp cannot be read. */
export function stampNote(prefix: string, stamp: string, now: number): string {
  const at = Date.parse(stamp);
  return `${prefix} ${Number.isFinite(at) ? relativeAge(at, now) : stamp}`;
}

export function lastSeenNote(stamp: string | undefined, now: number): string {
  return stamp === undefined ? 'Never connected' : stampNote('Last seen', stamp, now);
}
