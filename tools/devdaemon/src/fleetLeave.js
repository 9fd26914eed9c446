// @ts-check
// Leaving a fleet on its own tombstone: when "fleet.set" stores "member.<this machine's id>" =
// "none" (written by a device or carried from another member), the daemon drops the record and its
// mark. Its sessions, pairings and settings stay: the values in force become its own, so the tree
// no longer says where a setting came from.

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./records.js').Stamp} Stamp
 */

/**
 * Whether the record now holds this machine's own tombstone.
 * @param {DaemonContext} ctx @param {Record<string, Stamp>} fields
 */
export function removedItself(ctx, fields) {
  const own = fields[`member.${ctx.machineId}`];
  return own !== undefined && own.value === 'none';
}

/**
 * Leaves the fleet: the record goes (through `drop`, which pushes the mark's removal), the settings
 * in force stay as the machine's own and their sources go.
 * @param {DaemonContext} ctx @param {() => void} drop
 */
export function leaveFleet(ctx, drop) {
  // What a member holds for itself gives way to what is in force now, so that leaving, which puts
  // its own values back, changes no setting.
  const holder = /** @type {{ memberSettings?: { local: Record<string, unknown> } }} */ (ctx);
  if (holder.memberSettings !== undefined) holder.memberSettings.local = { ...(ctx.tree.settings ?? {}) };
  const tree = { ...ctx.tree };
  if (Object.hasOwn(tree, 'settings_source')) {
    delete tree.settings_source;
    ctx.setTree(tree);
  }
  drop();
}
