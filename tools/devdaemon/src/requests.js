// @ts-check
// What every request handler shares: the refusal in the control frame's error form, the checked
// id parameter, and pushing the tree an edit made.

export class RequestError extends Error {
  /** @param {string} code @param {string} message @param {unknown} [data] */
  constructor(code, message, data) {
    super(message);
    this.code = code;
    this.data = data;
  }
}

/** The id a request names under `key`, checked. @param {Record<string, any>} params @param {string} key */
export function idParam(params, key) {
  const id = params[key];
  if (typeof id !== 'string' || id === '') throw new RequestError('bad_request', `${key} is required`);
  return id;
}

/**
 * Pushes the tree an edit made, or refuses the request when the edit found nothing named `id`.
 * @param {import('./control.js').DaemonContext} ctx @param {Record<string, any> | null} tree @param {string} what @param {string} id
 */
export function pushEdit(ctx, tree, what, id) {
  if (tree === null) throw new RequestError('not_found', `no ${what} ${JSON.stringify(id)}`);
  ctx.setTree(tree);
}
