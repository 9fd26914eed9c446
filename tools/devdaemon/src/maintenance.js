// @ts-check
// The tree's maintenance record: the last daemon or CLI update started with an operation id, its
// phase while it runs and how it ended. It lives in the tree, so it survives a restart in place
// and a client that relaunched reads it back and waits on a step instead of sending it again.

import { RequestError } from './requests.js';

const OP_ID = /^[A-Za-z0-9._:-]{1,64}$/;

/** The request's operation id, or undefined without one. @param {Record<string, any>} params */
export function opIdOf(params) {
  const id = params.op_id;
  if (id === undefined) return undefined;
  if (typeof id !== 'string' || !OP_ID.test(id)) {
    throw new RequestError('bad_request', 'op_id must be 1 to 64 letters, digits or ". _ : -"');
  }
  return id;
}

const nowS = () => Math.floor(Date.now() / 1000);

/**
 * Starts the record of an update with an id; nothing without one.
 * @param {import('./control.js').DaemonContext} ctx @param {string | undefined} opId
 * @param {{ kind: 'daemon' | 'provider', vendor?: string, from_version?: string }} what
 */
export function startMaintenance(ctx, opId, what) {
  if (opId === undefined) return;
  const record = { op_id: opId, ...what, phase: 'running', started_at: nowS() };
  if (record.from_version === undefined) delete record.from_version;
  ctx.setTree({ ...ctx.tree, maintenance: record });
}

/**
 * Ends the running record of that id: "done" with the version reached, or "failed" with why.
 * @param {import('./control.js').DaemonContext} ctx @param {string | undefined} opId
 * @param {{ version?: string } | { message: string }} end
 */
export function endMaintenance(ctx, opId, end) {
  const record = ctx.tree.maintenance;
  if (opId === undefined || record?.op_id !== opId || record.phase !== 'running') return;
  const ended = 'message' in end
    ? { phase: 'failed', message: end.message }
    : { phase: 'done', ...(end.version === undefined ? {} : { version: end.version }) };
  ctx.setTree({ ...ctx.tree, maintenance: { ...record, ...ended, finished_at: nowS() } });
}
