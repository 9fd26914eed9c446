// @ts-check
// Machine trees the development daemon serves: a small default and generated ones for load.

import { reportPane } from './artifacts.js';
import { digestOf } from './records.js';

let counter = 0;

/** The babysit limits a machine keeps when nothing was changed. */
export const BABYSIT_DEFAULTS = {
  pr_interval_s: 180,
  backoff_max_s: 1800,
  quiet_max_s: 3600,
  cooldown_s: 300,
  max_wakeups: 100,
  max_wakeups_per_hour: 6,
  max_hours: 24,
  lifetime: 'limited',
};

/** @param {string} prefix */
export function newId(prefix) {
  counter += 1;
  return `${prefix}${Date.now().toString(36)}${counter.toString(36)}`;
}

/** @param {string} id @param {string} title @param {'terminal' | 'agent'} kind */
export function pane(id, title, kind = 'terminal') {
  /** @type {Record<string, unknown>} */
  const out = { id, kind, title, status: 'running', cwd: '/home/dev/project', command: ['bash'] };
  if (kind === 'agent') out.agent = { vendor: 'claude', turn: 'idle', model: 'default' };
  return out;
}

/** The project the default tree's notes workspace belongs to. */
export const NOTES_PROJECT = `p_${'5'.repeat(32)}`;

/** A standing "Allow for this session" answer, granted an hour ago. @param {number} n @param {string} tool @param {string} label */
const grantOf = (n, tool, label) => ({ key: n.toString(16).padStart(32, '0'), tool, label, granted_at: Date.now() - 3_600_000 });

/** A pane that reports settling and snoozing, as current daemons do. @param {Record<string, unknown>} p */
const settles = (p) => ({ ...p, settled: false, snoozed_until: 0 });

/**
 * The tree a fresh development daemon reports: two workspaces, six sessions. The demo workspace
 * is a git checkout with a worktree; its agent session drives a terminal in that worktree, taken
 * over by the person, its board session holds a plugin pane and its report session an artifact. The notes workspace, shared and
 * linked to a board, holds a plain shell and a review session: a saved Codex conversation with
 * the person's note on it, holding two session grants.
 */
export function defaultTree() {
  return {
    workspaces: [
      {
        id: 'w_demo',
        name: 'demo',
        cwd: '/home/dev/demo',
        git: { branch: 'main', ahead: 1, behind: 0, modified: 2, staged: 0, untracked: 1, lines_added: 12, lines_removed: 3, worktrees: 2 },
        // The registry holds a record in every state cleanup can be in.
        worktrees: [
          { id: 'wt_feat_x', path: '/home/dev/demo/.tarvo-worktrees/feat/x', branch: 'feat/x', origin: 'created', keep: false },
          { id: 'wt_vendor', path: '/home/dev/vendor-checkout', branch: 'vendor', origin: 'adopted', keep: false },
          { id: 'wt_kept', path: '/home/dev/demo/.tarvo-worktrees/kept', branch: 'kept', origin: 'created', keep: true, released_at: 1 },
          { id: 'wt_shared', path: '/home/dev/demo/.tarvo-worktrees/shared', branch: 'shared', origin: 'created', keep: false, users: ['p_agent'] },
          {
            id: 'wt_stuck',
            path: '/home/dev/demo/.tarvo-worktrees/stuck',
            branch: 'stuck',
            origin: 'created',
            keep: false,
            released_at: 1,
            cleanup: { state: 'attention', reason: 'Files not committed:', paths: ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt', 'f.txt', 'g.txt'] },
          },
          { id: 'wt_done', path: '/home/dev/demo/.tarvo-worktrees/done', branch: 'done', origin: 'created', keep: false, released_at: 1, cleanup: { state: 'pending' } },
          { id: 'wt_old', path: '/home/dev/demo/.tarvo-worktrees/old', branch: 'old', origin: 'created', keep: false, released_at: 1, removed_at: 2 },
        ],
        tabs: [
          { id: 't_shell', name: 'shell', panes: [settles(pane('p_shell', 'bash'))] },
          {
            id: 't_agent',
            name: 'agent',
            panes: [
              settles({
                ...pane('p_agent', 'claude', 'agent'),
                cwd: '/home/dev/demo',
                agent: { vendor: 'claude', turn: 'idle', model: 'default', session_id: 's-dev-1' },
                // A Claude session writes handoffs.
                handoff: {},
                // The pull request the daemon found for the session's branch.
                pr: { url: 'https://github.com/tarvo-dev/demo/pull/7' },
              }),
              settles({
                ...pane('p_build', 'build'),
                cwd: '/home/dev/demo/.tarvo-worktrees/feat/x',
                driver: { state: 'human', vendor: 'claude', agent_pane: 'p_agent', since: 1, note: 'Tests pass; over to you.' },
              }),
            ],
          },
          {
            id: 't_board',
            name: 'board',
            panes: [
              settles({ id: 'p_board', kind: 'plugin', title: 'Board', status: 'running', plugin: { id: 'board', pane: 'main' } }),
            ],
          },
          { id: 't_report', name: 'report', panes: [reportPane()] },
        ],
      },
      {
        id: 'w_notes',
        name: 'notes',
        cwd: '/home/dev/notes',
        // Shared (a project of one member here) and linked to a board, read as the daemon starts.
        project: { id: NOTES_PROJECT, digest: digestOf({}) },
        quillet: { project: 'notes', board_url: 'https://quillet.example/b/notes', status: 'ok', unassigned: 3, mine: 1, checked_at: Math.floor(Date.now() / 1000) },
        tabs: [
          { id: 't_notes', name: '', panes: [settles(pane('p_notes', 'bash'))] },
          {
            id: 't_review',
            name: 'review',
            panes: [
              settles({
                ...pane('p_review', 'codex', 'agent'),
                cwd: '/home/dev/notes',
                agent: {
                  vendor: 'codex',
                  turn: 'idle',
                  model: 'default',
                  session_id: 'codex-s-1',
                  turns: 3,
                  context_used: 41947,
                  // What its three turns took, by kind; the prompt side adds up to the context.
                  tokens: 45067,
                  token_split: { input: 12480, output: 3120, cache_write: 0, cache_read: 29467 },
                },
                note: 'Read the parser notes before merging.',
                session_grants: [grantOf(1, 'shell_run', 'Run npm test for this session'), grantOf(2, 'web_fetch', '')],
              }),

            ],
          },
        ],
      },
    ],
    machine: { name: 'devdaemon', home: '/home/dev', panes: { used: 9, max: 64 }, pr_check: 'ready', retention: { delete_vendors: ['claude'] }, worktree_disposable_default: ['node_modules', 'dist', 'build', '.venv', 'target'] },
    quillet: { status: 'signed_in' },
    settings: { cross_machine_agents: true, babysit: { ...BABYSIT_DEFAULTS } },
    catalog: defaultCatalog(),
    // A daemon that keeps card queues carries the list, empty or not.
    card_queues: [],
    // The CLIs installed here, and the newest ones published: nothing to update.
    cli_versions: { claude: '2.1.0', codex: '0.40.0' },
    cli_latest: { claude: { version: '2.1.0', checked_at: 1765800000 }, codex: { version: '0.40.0', checked_at: 1765800000 } },
    // The Claude login usage was last read five minutes before the daemon started.
    account_check: { claude: { status: 'ok', checked_at: Math.floor(Date.now() / 1000) - 300 } },
  };
}

/**
 * The tree with the lanes workspace added (POST /__devdaemon/lanes, or `--lanes` at start).
 * @param {Json} tree
 */
export function withLanesWorkspace(tree) {
  const workspaces = (tree.workspaces ?? []).filter((/** @type {Json} */ w) => w.id !== 'w_lanes');
  return { ...tree, workspaces: [...workspaces, lanesWorkspace()] };
}

/**
 * The lanes workspace: the "lanes" session (its log is made by lanes.js) and a parent session
 * whose three children it awaits (running), awaited (failed) and links only.
 */
function lanesWorkspace() {
  const kid = (/** @type {string} */ id, /** @type {string} */ title, /** @type {Record<string, unknown>} */ extra) => ({
    id: `t_${id}`,
    name: title,
    panes: [settles({ ...pane(id, title, 'agent'), cwd: '/home/dev/lanes', links: { parent: { pane_id: 'p_parent', title: 'parent' } }, ...extra })],
  });
  return {
    id: 'w_lanes',
    name: 'lanes',
    cwd: '/home/dev/lanes',
    tabs: [
      { id: 't_lanes', name: 'lanes', panes: [settles({ ...pane('p_lanes', 'lanes', 'agent'), cwd: '/home/dev/lanes' })] },
      {
        id: 't_parent',
        name: 'parent',
        panes: [
          settles({
            ...pane('p_parent', 'parent', 'agent'),
            cwd: '/home/dev/lanes',
            links: { children: ['p_kid_wait', 'p_kid_fail', 'p_kid_link'].map((id) => ({ pane_id: id, title: id.replace('p_kid_', 'kid ') })) },
            awaiting: {
              state: 'waiting',
              children: [
                { pane_id: 'p_kid_wait', title: 'kid wait', status: 'running', attempt: 1 },
                { pane_id: 'p_kid_fail', title: 'kid fail', status: 'failed', attempt: 2, by: 'child' },
              ],
            },
          }),
        ],
      },
      kid('p_kid_wait', 'kid wait', { awaited_by: 'p_parent' }),
      kid('p_kid_fail', 'kid fail', { awaited_by: 'p_parent', report: { status: 'failed', attempt: 2, at: 1765800000000, delivery: 'sent', history: [{ status: 'done', attempt: 1, at: 1765799400000, delivery: 'superseded' }] } }),
      kid('p_kid_link', 'kid link', {}),
    ],
  };
}

/** The permission modes both fake CLIs offer. */
const MODES = [
  { value: 'manual', label: 'Manual', description: 'Every tool call that is not pre-approved shows a permission card' },
  { value: 'acceptEdits', label: 'Accept edits', description: 'File edits run without asking; everything else still asks' },
  { value: 'plan', label: 'Plan', description: 'Read-only exploration, no changes' },
  { value: 'bypassPermissions', label: 'Allow all', description: 'Nothing asks; equivalent to --dangerously-skip-permissions', dangerous: true },
];

/** What the machine's CLIs offer: models (one with a fast mode), modes, and where the CLI is. */
export function defaultCatalog() {
  return {
    claude: {
      models: [
        { value: 'default', label: 'Default (recommended)', description: 'The CLI picks' },
        { value: 'opus', label: 'Opus', description: 'The largest model', speeds: ['normal', 'fast'] },
        { value: 'sonnet', label: 'Sonnet', description: 'Quick and capable' },
      ],
      permission_modes: MODES,
      models_source: 'adapter',
      command: { missing: false, resolved: '/usr/local/bin/claude' },
      auth: { signed_in: true, account: 'd***@example.com' },
    },
    codex: {
      models: [
        { value: 'default', label: 'Default', description: 'The CLI picks' },
        { value: 'mini', label: 'Mini', description: 'Fast and cheap' },
      ],
      permission_modes: MODES.slice(0, 2),
      models_source: 'adapter',
      command: { missing: false, resolved: '/usr/local/bin/codex' },
    },
  };
}

/**
 * A tree of `sessions` sessions spread over workspaces of `perWorkspace` tabs, each tab holding
 * one agent pane with a realistic set of fields.
 * @param {number} sessions @param {number} perWorkspace
 */
export function largeTree(sessions, perWorkspace = 20) {
  const workspaces = [];
  for (let s = 0; s < sessions; s += perWorkspace) {
    const w = workspaces.length;
    const tabs = [];
    for (let t = s; t < Math.min(s + perWorkspace, sessions); t++) {
      const agentPane = pane(`p${t}`, `session ${t}`, 'agent');
      agentPane.agent = {
        vendor: t % 2 ? 'codex' : 'claude',
        turn: t % 3 ? 'idle' : 'running',
        model: 'default',
        session_id: `s-${t}`,
        turns: t,
        tokens: t * 1000,
        cost_usd: t / 100,
        context_used: 1000,
        context_size: 200000,
        working_since: 1_700_000_000_000 + t,
        incoming_seq: t,
      };
      agentPane.priority = 'medium';
      agentPane.last_text = `last line of session ${t}`;
      tabs.push({ id: `t${t}`, name: `session ${t}`, panes: [agentPane] });
    }
    workspaces.push({
      id: `w${w}`,
      name: `workspace ${w}`,
      cwd: `/home/dev/w${w}`,
      tabs,
      git: { branch: 'main', clean: true, ahead: 0, behind: 0 },
    });
  }
  return { workspaces, machine: { name: 'bench' } };
}

/**
 * The tree with one tab's panes replaced by `edit` of them (null: the tab is removed), or null
 * when no tab has that id. Trees are never changed in place: the old one may still be on its
 * way to a client.
 * @param {Record<string, any>} tree @param {string} tabId
 * @param {(tab: Record<string, any>) => Record<string, any> | null} edit
 */
export function withTab(tree, tabId, edit) {
  let found = false;
  const workspaces = (tree.workspaces ?? []).map((/** @type {Record<string, any>} */ workspace) => {
    const tabs = [];
    for (const tab of workspace.tabs ?? []) {
      if (found || tab?.id !== tabId) {
        tabs.push(tab);
        continue;
      }
      found = true;
      const next = edit(tab);
      if (next !== null) tabs.push(next);
    }
    return { ...workspace, tabs };
  });
  return found ? { ...tree, workspaces } : null;
}

/**
 * The tree with one pane replaced by `edit` of it (null: the pane is removed), or null when no
 * pane has that id.
 * @param {Record<string, any>} tree @param {string} paneId
 * @param {(pane: Record<string, any>) => Record<string, any> | null} edit
 */
export function withPane(tree, paneId, edit) {
  for (const workspace of tree.workspaces ?? []) {
    for (const tab of workspace.tabs ?? []) {
      if (!(tab.panes ?? []).some((/** @type {any} */ p) => p?.id === paneId)) continue;
      return withTab(tree, tab.id, (t) => ({
        ...t,
        panes: t.panes.flatMap((/** @type {any} */ p) => {
          if (p?.id !== paneId) return [p];
          const next = edit(p);
          return next === null ? [] : [next];
        }),
      }));
    }
  }
  return null;
}

/** The pane ids of one tab, or [] when there is no such tab. @param {Record<string, any>} tree @param {string} tabId */
export function paneIdsOfTab(tree, tabId) {
  for (const workspace of tree.workspaces ?? []) {
    for (const tab of workspace.tabs ?? []) {
      if (tab?.id === tabId) return (tab.panes ?? []).map((/** @type {any} */ p) => p?.id);
    }
  }
  return [];
}

/** The pane of `id` in a machine tree, or null. @param {Record<string, any>} tree @param {string} id */
export function findPaneInTree(tree, id) {
  for (const workspace of Array.isArray(tree.workspaces) ? tree.workspaces : []) {
    for (const tab of Array.isArray(workspace.tabs) ? workspace.tabs : []) {
      for (const pane of Array.isArray(tab.panes) ? tab.panes : []) {
        if (pane && pane.id === id) return pane;
      }
    }
  }
  return null;
}
