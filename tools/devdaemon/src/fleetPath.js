// @ts-check
// The programs this machine finds on its PATH, as a test or the demo scripts them (`path`: the
// program names and absolute paths that resolve). A stdio server that would load but whose
// command does not resolve reads "missing_program" and names the command; once the program is
// on the scripted PATH it loads. Without a scripted PATH every command resolves.

/** @typedef {{ path?: unknown }} PathScript */

/** The scripted PATH, or null when none is scripted. @param {{ script: object }} ctx */
export function scriptedPath(ctx) {
  const path = /** @type {PathScript} */ (ctx.script).path;
  return Array.isArray(path) ? path.filter((p) => typeof p === 'string') : null;
}

/** Whether `command` resolves on the scripted PATH. @param {string[]} path @param {string} command */
export function resolves(path, command) {
  if (path.includes(command)) return true;
  // A bare name is looked up by name; a path names one file.
  return !command.includes('/') && path.some((p) => p.endsWith(`/${command}`));
}

/**
 * The entry as the machine's PATH leaves it.
 * @param {{ script: object }} ctx @param {Record<string, any>} entry @param {Record<string, any>} value the field's value
 */
export function onPath(ctx, entry, value) {
  if (entry.kind !== 'mcp' || entry.transport !== 'stdio' || entry.state !== 'loaded') return entry;
  const path = scriptedPath(ctx);
  const command = typeof value.command === 'string' ? value.command : '';
  if (path === null || command === '' || resolves(path, command)) return entry;
  return { ...entry, state: 'missing_program', program: command };
}
