// @ts-check
// "extensions.list": what the agent CLIs of this machine are configured with. The user scope
// holds a skill, two slash commands, an MCP server and the Codex block with one of the person's
// own skills and one the CLI ships; a workspace asked for adds its own scope, rooted in its
// folder, with a command that shadows a user one, a skill of its own and its AGENTS.md.

import { RequestError } from './requests.js';

export const USER_ROOT = '/home/dev/.claude';

const USER_SCOPE = {
  scope: 'user',
  root: USER_ROOT,
  mcp: [{ name: 'docs', transport: 'http', url: 'https://docs.example/mcp' }],
  skills: [{ name: 'explain', description: 'Explains the code under the caret' }],
  commands: [{ name: 'review', description: 'Reviews the staged change' }, { name: 'tidy' }],
  plugins: [],
  codex: {
    agents_md: { path: '/home/dev/.codex/AGENTS.md', present: true },
    skills: [
      { name: 'spreadsheet', description: 'Reads and writes spreadsheets', bundled: true },
      { name: 'changelog', description: 'Keeps CHANGELOG.md' },
    ],
  },
};

/** @param {{ cwd?: string }} workspace */
function workspaceScope(workspace) {
  const folder = workspace.cwd ?? '/';
  return {
    scope: 'workspace',
    root: `${folder}/.claude`,
    mcp: [],
    skills: [{ name: 'release-notes', description: 'Writes the release notes of this project' }],
    commands: [{ name: 'review', description: 'Reviews the change in this workspace' }],
    plugins: [],
    codex: { agents_md: { path: `${folder}/AGENTS.md`, present: false } },
  };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const extensionHandlers = {
  'extensions.list': (params, ctx) => {
    const scopes = [USER_SCOPE];
    if (params.workspace_id !== undefined) {
      if (typeof params.workspace_id !== 'string' || params.workspace_id === '')
        throw new RequestError('bad_request', 'workspace_id must be a non-empty text');
      const workspace = (ctx.tree.workspaces ?? []).find((/** @type {any} */ w) => w.id === params.workspace_id);
      if (!workspace) throw new RequestError('not_found', `no workspace ${JSON.stringify(params.workspace_id)}`);
      scopes.push(workspaceScope(workspace));
    }
    return { scopes };
  },
};
