// @ts-check
// Usage limits: the "limits" workspace (a Claude session out of its 5-hour window, and a Codex
// session whose capacity error the daemon can recover), the provider profiles a session can
// continue on, a restart onto another pool, and "agent.capacity.continue".

import { RequestError, idParam, pushEdit } from './requests.js';
import { findPaneInTree, pane, withPane } from './tree.js';

export const LIMITS_PANE_ID = 'p_limits';
export const LIMITS_CODEX_PANE_ID = 'p_limits_codex';
export const CAPACITY_RECOVERY_ID = 'cr_limits_1';
/** How far ahead the Claude session's window resets. */
export const RESET_AHEAD_S = 2 * 3600;

/** Two Claude profiles and a Codex one, as Settings keeps them. */
export const PROVIDER_PROFILES = [
  { id: 'prof_work', name: 'Work API', vendor: 'claude', base_url: 'https://api.work.example' },
  { id: 'prof_team', name: 'Team API', vendor: 'claude', base_url: 'https://api.team.example' },
  { id: 'prof_codex', name: 'Codex API', vendor: 'codex', base_url: 'https://api.codex.example' },
];

/** @typedef {Record<string, any>} Json */

const NO_USAGE = { input_tokens: 0, output_tokens: 0, cache_read_input_tokens: 0, cache_creation_input_tokens: 0 };

/**
 * The tree with the limits workspace (replacing an earlier one) and the provider profiles.
 * @param {Json} tree @param {number} now
 */
export function withLimitsWorkspace(tree, now = Date.now()) {
  const workspaces = (tree.workspaces ?? []).filter((/** @type {Json} */ w) => w.id !== 'w_limits');
  const claude = pane(LIMITS_PANE_ID, 'limits', 'agent');
  claude.cwd = '/home/dev/limits';
  claude.agent = {
    vendor: 'claude',
    turn: 'idle',
    model: 'default',
    session_id: 's-limits-1',
    pool_out: { reason: 'window', window: 'five_hour', resets_at: Math.floor(now / 1000) + RESET_AHEAD_S },
  };
  const codex = pane(LIMITS_CODEX_PANE_ID, 'limits codex', 'agent');
  codex.cwd = '/home/dev/limits';
  codex.agent = {
    vendor: 'codex',
    turn: 'idle',
    model: 'default',
    session_id: 'codex-limits-1',
    capacity_recovery: { id: CAPACITY_RECOVERY_ID, state: 'eligible' },
  };
  const workspace = {
    id: 'w_limits',
    name: 'limits',
    cwd: '/home/dev/limits',
    tabs: [
      { id: 't_limits', name: 'limits', panes: [claude] },
      { id: 't_limits_codex', name: 'limits codex', panes: [codex] },
    ],
  };
  return {
    ...tree,
    settings: { ...(tree.settings ?? {}), provider_profiles: PROVIDER_PROFILES.map((p) => ({ ...p })) },
    workspaces: [...workspaces, workspace],
  };
}

/**
 * The log of a limits pane, or undefined for another pane.
 * `capabilities` is what the session claims.
 * @param {string} id @param {number} now @param {string[]} capabilities
 * @returns {Record<string, unknown>[] | undefined}
 */
export function limitsEvents(id, now, capabilities) {
  const base = now - 120_000;
  if (id === LIMITS_PANE_ID) {
    return [
      { type: 'session.started', at: base, session_id: 's-limits-1', model: 'default', cwd: '/home/dev/limits', cli_version: '0.0.0-dev', capabilities, commands: [], warnings: [] },
      { type: 'turn.started', at: base + 100, turn: 1 },
      { type: 'message.user', at: base + 200, text: 'Finish the migration script.', images: [], message_id: 'u-limits-1' },
      { type: 'message.assistant', at: base + 900, blocks: [{ kind: 'text', text: 'I stopped halfway: the usage limit was reached.' }], streaming: false },
      { type: 'turn.finished', at: base + 1000, turn: 1, stop_reason: 'end_turn', usage: NO_USAGE, cost_usd: 0, is_error: false },
    ];
  }
  if (id === LIMITS_CODEX_PANE_ID) {
    return [
      { type: 'session.started', at: base, session_id: 'codex-limits-1', model: 'default', cwd: '/home/dev/limits', cli_version: '0.0.0-dev', capabilities, commands: [], warnings: [] },
      { type: 'turn.started', at: base + 100, turn: 1 },
      { type: 'message.user', at: base + 200, text: 'Review the notes.', images: [], message_id: 'u-limits-c1' },
      { type: 'session.error', at: base + 700, message: 'The model is at capacity. Try again later.', fatal: false, capacity_recovery_id: CAPACITY_RECOVERY_ID },
      { type: 'turn.finished', at: base + 800, turn: 1, stop_reason: 'error', usage: NO_USAGE, cost_usd: 0, is_error: true },
    ];
  }
  return undefined;
}

/**
 * What "pane.restart" with `profile_id` does to an agent pane: the empty id goes back to the
 * CLI's own login, another names a saved profile of the pane's own vendor. Either way the pool
 * that ran out is left behind. Checked before the restart changes anything.
 * @param {Json} tree @param {string} paneId @param {unknown} profileId
 * @returns {((pane: Json) => Json) | null} null when no profile was asked for
 */
export function profileSwitch(tree, paneId, profileId) {
  if (profileId === undefined) return null;
  if (typeof profileId !== 'string') throw new RequestError('bad_request', 'profile_id must be a text');
  const found = findPaneInTree(tree, paneId);
  if (found?.kind !== 'agent') throw new RequestError('invalid_state', `${JSON.stringify(paneId)} is not an agent pane`);
  /** @type {Json | undefined} */
  let profile;
  if (profileId !== '') {
    const profiles = Array.isArray(tree.settings?.provider_profiles) ? tree.settings.provider_profiles : [];
    profile = profiles.find((/** @type {Json} */ p) => p?.id === profileId);
    if (profile === undefined) throw new RequestError('not_found', `no provider profile ${JSON.stringify(profileId)}`);
    if (profile.vendor !== found.agent?.vendor) {
      throw new RequestError('invalid_state', `profile ${JSON.stringify(profileId)} is for ${profile.vendor}, not ${found.agent?.vendor}`);
    }
  }
  return (p) => {
    const { pool_out: _out, profile: _was, ...agent } = p.agent ?? {};
    return { ...p, agent: profile === undefined ? agent : { ...agent, profile: { id: profile.id, name: profile.name } } };
  };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const limitsHandlers = {
  // The recovery the daemon offered is used once: the turn is played again and the offer ends.
  'agent.capacity.continue': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const recoveryId = idParam(params, 'recovery_id');
    const found = findPaneInTree(ctx.tree, id);
    if (found === null || found === undefined) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
    const recovery = found.agent?.capacity_recovery;
    if (found.kind !== 'agent' || recovery?.id !== recoveryId || recovery?.state !== 'eligible') {
      throw new RequestError('invalid_state', 'this capacity error cannot be continued now');
    }
    pushEdit(ctx, withPane(ctx.tree, id, (p) => ({ ...p, agent: { ...p.agent, capacity_recovery: { id: recoveryId, state: 'continued' } } })), 'pane', id);
    ctx.panes?.playAgent({ pane_id: id, steps: 3, interval_ms: 50 });
    return {};
  },
};
