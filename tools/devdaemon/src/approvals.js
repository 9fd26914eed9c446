// @ts-check
// How a fleet member applies device approvals and machines' asks, as a daemon does: a machine's
// ask (member.<id> {name, asking: true}) may be written at `view`; a device entry that names the
// enrolment key of a device paired here sets that pairing's scopes to the entry's scopes on this
// machine, and a revoked entry revokes the pairing (its sockets close) and drops every pending
// preauthorization of its key. "devices.list" reports the pending preauthorizations.

/**
 * @typedef {{ key: string, name: string, scopes: string[], expires_at: string }} Preauthorization
 * @typedef {import('./control.js').DaemonContext & { devices?: (import('./devices.js').DeviceRecord & { enroll_key?: string })[], preauthorizations?: Preauthorization[] }} Ctx
 */

const ASK_KEYS = new Set(['name', 'asking', 'asked_by', 'asked_by_key']);

/** Whether a write of this member field is a machine's ask, which `view` may make. @param {string} field @param {unknown} value */
export function isMemberAsk(field, value) {
  if (!field.startsWith('member.') || typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const v = /** @type {Record<string, unknown>} */ (value);
  return v.asking === true && typeof v.name === 'string' && Object.keys(v).every((k) => ASK_KEYS.has(k));
}

/** The pending preauthorizations still in force. @param {Ctx} ctx */
export function pendingPreauthorizations(ctx) {
  const now = Date.now();
  ctx.preauthorizations = (ctx.preauthorizations ?? []).filter((p) => Date.parse(p.expires_at) > now);
  return ctx.preauthorizations;
}

/** @param {Record<string, unknown>} entry @param {string} machineId @returns {string[]} */
function scopesOnMachine(entry, machineId) {
  const list = (/** @type {unknown} */ v) => (Array.isArray(v) ? v.filter((s) => typeof s === 'string') : []);
  const map = (/** @type {unknown} */ v) => (typeof v === 'object' && v !== null ? /** @type {Record<string, unknown>} */ (v)[machineId] : undefined);
  const extra = list(map(entry.extra));
  const except = list(map(entry.except));
  return [...new Set(['view', ...list(entry.scopes), ...extra])].filter((s) => !except.includes(s));
}

/**
 * Applies the device entries of the fields just taken to this machine's pairings.
 * @param {Ctx} ctx @param {Record<string, { value: unknown }>} taken
 */
export function applyDeviceEntries(ctx, taken) {
  const order = ['view', 'terminal', 'agent', 'workspace', 'machine'];
  for (const [field, stamp] of Object.entries(taken)) {
    if (!field.startsWith('device.')) continue;
    const entry = stamp.value;
    if (typeof entry !== 'object' || entry === null) continue;
    const v = /** @type {Record<string, unknown>} */ (entry);
    if (typeof v.key !== 'string') continue;
    if (v.revoked === true) {
      ctx.preauthorizations = pendingPreauthorizations(ctx).filter((p) => p.key !== v.key);
      for (const device of ctx.devices ?? []) {
        if (device.enroll_key !== v.key || device.revoked === true) continue;
        device.revoked = true;
        ctx.closeDevice?.(device.serial);
      }
      continue;
    }
    if (v.asking === true) continue;
    const scopes = scopesOnMachine(v, ctx.machineId);
    for (const device of ctx.devices ?? [])
      if (device.enroll_key === v.key && device.revoked !== true) device.scopes = order.filter((s) => scopes.includes(s));
  }
}
