// @ts-check
// The devices paired with this machine and the pairing codes it mints: "devices.list",
// "devices.set_scopes" and "devices.revoke" (each needs the "machine" scope; a revoke closes
// every connection the device holds), and "pair.mint", refused on any connection that came in
// over TLS, answering a code, its expiry, the CA fingerprint, the addresses a device may use and
// a QR matrix of the pairing link.

import { createHash, randomInt } from 'node:crypto';
import QRCode from 'qrcode';
import { pendingPreauthorizations } from './approvals.js';
import { RequestError } from './requests.js';

export const SCOPES = ['view', 'terminal', 'agent', 'workspace', 'machine'];
export const MINT_LIFETIME_MS = 5 * 60 * 1000;
export const PAIR_PORT = 9701;
const MAX_HOST = 253;
const HOST = /^[A-Za-z0-9.:-]+$/;

/**
 * @typedef {{ serial: string, name: string, paired_at: string, scopes: string[], last_seen?: string,
 *   grandfathered?: boolean, revoked?: boolean, enroll_key?: string }} DeviceRecord
 * @typedef {import('./control.js').DaemonContext & { devices?: DeviceRecord[], closeDevice?: (serial: string) => void }} Ctx
 * @typedef {import('./control.js').Connection} Connection
 */

/** The paired devices as this daemon starts with them. @returns {DeviceRecord[]} */
export function seedDevices() {
  return [
    {
      serial: '4f1c9a2e7b3d5e60a1b2',
      name: 'Pixel phone',
      paired_at: '2026-11-02T09:14:00Z',
      scopes: ['view', 'agent'],
      last_seen: '2026-12-17T18:40:00Z',
    },
    {
      serial: '9d0e3b7c',
      name: 'work laptop',
      paired_at: '2026-06-20T08:00:00Z',
      scopes: ['view', 'terminal', 'agent', 'workspace', 'machine'],
      grandfathered: true,
    },
  ];
}

/** @param {Ctx} ctx */
function devicesOf(ctx) {
  if (ctx.devices === undefined) ctx.devices = seedDevices();
  return ctx.devices;
}

/** @param {Connection} conn */
function needMachine(conn) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'this device may not administer this machine');
}

/** The device as the list answers it, with whether it holds a connection now. @param {DeviceRecord} d @param {Set<string>} live */
function shown(d, live) {
  return { ...d, ...(live.has(d.serial) && d.revoked !== true ? { connected: true } : {}) };
}

/** @param {Ctx & { liveSerials?: () => Set<string> }} ctx */
function liveSerials(ctx) {
  return ctx.liveSerials?.() ?? new Set();
}

/** @param {Record<string, any>} params @param {Ctx} ctx */
function deviceParam(params, ctx) {
  const { serial } = params;
  if (typeof serial !== 'string' || serial === '') throw new RequestError('bad_request', 'serial must be a device serial');
  const device = devicesOf(ctx).find((d) => d.serial === serial);
  if (device === undefined) throw new RequestError('not_found', `no paired device ${serial}`);
  return device;
}

/** The CA fingerprint this machine's devices pin, fixed per machine. @param {Ctx} ctx */
export function caFingerprint(ctx) {
  return `sha256:${createHash('sha256').update(`ca:${ctx.machineId}`).digest('hex')}`;
}

/** The addresses a device may reach this machine at. @param {Ctx} ctx */
function addresses(ctx) {
  const scripted = /** @type {{ pairAddresses?: unknown }} */ (ctx.script).pairAddresses;
  if (Array.isArray(scripted)) return scripted;
  return [
    { host: '100.101.7.12', kind: 'tailscale' },
    { host: '192.168.1.20', kind: 'lan' },
    { host: `${ctx.tree.machine?.name ?? 'devdaemon'}`.toLowerCase().replace(/[^a-z0-9-]/g, '-'), kind: 'hostname' },
  ];
}

/** @type {Record<string, import('./control.js').Handler>} */
export const deviceHandlers = {
  'devices.list': (_params, ctx, conn) => {
    needMachine(conn);
    const live = liveSerials(ctx);
    return {
      devices: devicesOf(ctx).map((d) => shown(d, live)),
      preauthorizations: pendingPreauthorizations(ctx).map((p) => ({ ...p })),
    };
  },
  'devices.set_scopes': (params, ctx, conn) => {
    needMachine(conn);
    const device = deviceParam(params, ctx);
    const { scopes } = params;
    if (!Array.isArray(scopes) || !scopes.every((s) => typeof s === 'string' && SCOPES.includes(s))) {
      throw new RequestError('bad_request', `scopes must be a list of ${SCOPES.join(', ')}`);
    }
    if (device.revoked === true) throw new RequestError('invalid_state', 'that device is revoked');
    // Every device can see; the set is stored sorted by the scope order.
    const set = new Set(['view', ...scopes]);
    device.scopes = SCOPES.filter((s) => set.has(s));
    delete device.grandfathered;
    const kept = /** @type {{ fleetKept?: unknown }} */ (ctx.script).fleetKept;
    return { device: shown(device, liveSerials(ctx)), ...(typeof kept === 'boolean' ? { fleet_kept: kept } : {}) };
  },
  'devices.revoke': (params, ctx, conn) => {
    needMachine(conn);
    const device = deviceParam(params, ctx);
    if (conn.link.device?.serial === device.serial) {
      throw new RequestError('invalid_state', 'this connection is that device; remove the machine to revoke it');
    }
    device.revoked = true;
    ctx.closeDevice?.(device.serial);
    return { device: shown(device, new Set()) };
  },
  'pair.mint': (params, ctx, conn) => {
    if (conn.link.transport !== 'loopback') throw new RequestError('forbidden', 'pairing codes are minted over loopback only');
    needMachine(conn);
    const noListener = /** @type {{ noRemoteListener?: unknown }} */ (ctx.script).noRemoteListener;
    if (noListener === true) throw new RequestError('invalid_state', 'This machine does not listen for paired devices.');
    const list = addresses(ctx);
    let host = list[0]?.host ?? '127.0.0.1';
    if (params.host !== undefined) {
      if (typeof params.host !== 'string' || params.host.trim() === '' || params.host.length > MAX_HOST || !HOST.test(params.host.trim())) {
        throw new RequestError('bad_request', 'host must be a host name or address');
      }
      host = params.host.trim();
    }
    const code = String(randomInt(0, 100_000_000)).padStart(8, '0');
    const expires = Date.now() + MINT_LIFETIME_MS;
    const fp = caFingerprint(ctx);
    const uri = `tarvo://pair?v=1&host=${encodeURIComponent(host)}&port=${PAIR_PORT}&code=${code}&fp=${encodeURIComponent(fp)}&exp=${Math.floor(expires / 1000)}`;
    const symbol = QRCode.create(uri, { errorCorrectionLevel: 'M' });
    const size = symbol.modules.size;
    /** @type {string[]} */
    const rows = [];
    for (let y = 0; y < size; y++) {
      let row = '';
      for (let x = 0; x < size; x++) row += symbol.modules.get(y, x) ? '1' : '0';
      rows.push(row);
    }
    return {
      code,
      expires_at: new Date(expires).toISOString(),
      ca_fingerprint: fp,
      words: [],
      host,
      port: PAIR_PORT,
      uri,
      qr: { size, rows },
      addresses: list,
    };
  },
};
