// @ts-check
// "extensions.list": what the agent CLIs of this machine are configured with. The user scope
// holds MCP servers of every transport (one the CLI could not read), skills, slash commands,
// plugins, hooks, permission rules, environment names, a settings summary, refused entries and
// the Codex block; a workspace asked for adds its own scope, rooted in its folder, with a
// command that shadows a user one, a skill of its own, a settings error and its AGENTS.md.
// Skill files are real files in this daemon's own temporary folder, read and written through
// "extensions.read" and "extensions.write" with the size-and-time guard, and copied between
// the two CLIs' skill folders by "extensions.copy_skill". The script's `extensionsVariant:
// "second"` gives the fixture of another machine (one server missing, one plugin off) and
// `skillFile` changes a skill file out of band.

import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { claudeUserEntries, listed, mcpConfig } from './mcpConfig.js';
import { RequestError } from './requests.js';

export const USER_ROOT = '/home/dev/.claude';
export const CODEX_ROOT = '/home/dev/.codex';
/** The largest skill file a write takes. */
export const SKILL_WRITE_LIMIT = 262_144;
/** Past this many bytes (or the script's `skillReadLimit`) a read sends only the start. */
export const SKILL_READ_LIMIT = 1_048_576;

const SKILL_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;

const SKILL_TEXT = {
  explain: '---\nname: explain\ndescription: Explains the code under the caret\n---\n\n# Explain\n\nRead the selection and explain what it does, step by step.\n',
  'release-notes': '---\nname: release-notes\ndescription: Writes the release notes of this project\n---\n\nCollect the merged changes since the last tag and write them up.\n',
  'pr-review': '---\nname: pr-review\ndescription: Reviews a pull request\n---\n\nRead the diff and comment on what a reviewer would.\n',
  changelog: '---\nname: changelog\ndescription: Keeps CHANGELOG.md\n---\n\nAdd an entry for every change under its version.\n',
  spreadsheet: '---\nname: spreadsheet\ndescription: Reads and writes spreadsheets\n---\n\nUse the spreadsheet tools.\n',
};

const PLUGIN_KEY = 'review-kit@market';

/**
 * The folders this daemon keeps its skill files in, made on first use.
 * @type {WeakMap<object, string>}
 */
const folders = new WeakMap();

/** @param {string} dir @param {string} name @param {string} text */
function seed(dir, name, text) {
  mkdirSync(join(dir, name), { recursive: true });
  writeFileSync(join(dir, name, 'SKILL.md'), text);
}

/** @param {object} ctx */
function home(ctx) {
  let dir = folders.get(ctx);
  if (dir === undefined) {
    dir = mkdtempSync(join(tmpdir(), 'devdaemon-skills-'));
    seed(join(dir, 'claude'), 'explain', SKILL_TEXT.explain);
    seed(join(dir, 'codex'), 'changelog', SKILL_TEXT.changelog);
    seed(join(dir, 'codex-bundled'), 'spreadsheet', SKILL_TEXT.spreadsheet);
    seed(join(dir, 'plugins', PLUGIN_KEY), 'pr-review', SKILL_TEXT['pr-review']);
    folders.set(ctx, dir);
  }
  return dir;
}

/** The description a SKILL.md's frontmatter states, if any. @param {string} file */
function describe(file) {
  const text = readFileSync(file, 'utf8');
  const match = /^---\r?\n([\s\S]*?)\r?\n---/.exec(text);
  const line = match?.[1]?.split(/\r?\n/).find((l) => l.startsWith('description:'));
  const description = line?.slice('description:'.length).trim();
  return description ? { description } : {};
}

/** The skills of one folder as rows, sorted by name. @param {string} dir @param {Record<string, unknown>} [more] */
function skillsIn(dir, more = {}) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true })
    .filter((e) => e.isDirectory() && existsSync(join(dir, e.name, 'SKILL.md')))
    .map((e) => e.name)
    .sort()
    .map((name) => ({ name, ...describe(join(dir, name, 'SKILL.md')), ...more }));
}

/** @param {any} ctx */
const second = (ctx) => ctx.script?.extensionsVariant === 'second';

/** The user scope as the CLI reads it; the script's `permissions`, `envNames` and `userHooks` stand in for the files' lists. @param {any} ctx */
export function userScope(ctx) {
  const dir = home(ctx);
  const config = mcpConfig(ctx);
  const mcp = claudeUserEntries(ctx).map(listed);
  return {
    scope: 'user',
    root: USER_ROOT,
    mcp,
    skills: skillsIn(join(dir, 'claude')),
    commands: [{ name: 'review', description: 'Reviews the staged change' }, { name: 'tidy' }],
    plugins: [
      {
        name: PLUGIN_KEY,
        enabled: true,
        version: '1.4.0',
        install_path: '/home/dev/.claude/plugins/cache/review-kit',
        source: 'github:example/review-kit',
        description: 'Review helpers for pull requests',
        author: 'Example Tools',
        homepage: 'https://example.org/review-kit',
        installed_at: Date.UTC(2026, 10, 2, 9, 30),
        updated_at: Date.UTC(2026, 11, 1, 14, 5),
        skills: ['pr-review'],
        commands: ['pr'],
      },
      { name: 'lint@tools', enabled: !second(ctx) },
      { name: 'bare@market' },
    ],
    hooks: ctx.script?.userHooks ?? {
      PreToolUse: [
        { matcher: 'Bash', command: '~/.claude/hooks/guard.sh', timeout: 30, item: 'guard' },
        { matcher: 'Edit', command: 'prettier --check "$FILE"', local: true, item: 'format' },
      ],
      Stop: [{ prompt: 'Summarise what changed in one line' }],
      Notification: [],
    },
    permissions: ctx.script?.permissions ?? {
      allow: ['Bash(git status)', 'Read(*)'],
      deny: ['Bash(rm -rf *)'],
      ask: ['Bash(git push:*)'],
      local_allow: ['Bash(npm test)'],
      truncated: true,
    },
    env_names: ctx.script?.envNames ?? ['ANTHROPIC_MODEL', 'HTTP_PROXY'],
    settings: { status_line: true, keys: ['theme', 'includeCoAuthoredBy'], model: 'opus' },
    refused: [{ kind: 'skill', path: '~/.claude/skills/linked', reason: 'leaves the scope folder through a link' }],
    codex: {
      agents_md: { path: `${CODEX_ROOT}/AGENTS.md`, present: true },
      root: CODEX_ROOT,
      mcp: config.codex.map(listed),
      skills: [...skillsIn(join(dir, 'codex-bundled'), { bundled: true }), ...skillsIn(join(dir, 'codex'))],
      prompts: [{ name: 'commit', description: 'Writes a commit message' }],
    },
  };
}

const HOOK_SCRIPTS = {
  'hooks/guard.sh': '#!/bin/sh\n# Refuses a shell command that would remove the home folder.\ncase "$TOOL_INPUT" in *"rm -rf ~"*) exit 2 ;; esac\n',
};

/**
 * The file this machine holds for a path under ~/.claude a hook runs, made on first use; null
 * when the path leaves that folder or names nothing held.
 * @param {any} ctx @param {string} path
 */
export function userHookFile(ctx, path) {
  if (!path.startsWith('~/.claude/')) return null;
  const rest = path.slice('~/.claude/'.length);
  if (rest.split('/').some((p) => p === '' || p === '.' || p === '..')) return null;
  const dir = join(home(ctx), 'claude-root');
  for (const [name, text] of Object.entries(HOOK_SCRIPTS)) {
    const file = join(dir, name);
    if (!existsSync(file)) {
      mkdirSync(join(file, '..'), { recursive: true });
      writeFileSync(file, text, { mode: 0o755 });
    }
  }
  const file = join(dir, rest);
  return existsSync(file) ? file : null;
}

/** @param {any} ctx @param {{ id: string, cwd?: string }} workspace */
function workspaceScope(ctx, workspace) {
  const folder = workspace.cwd ?? '/';
  const dir = workspaceSkills(ctx, workspace.id);
  return {
    scope: 'workspace',
    root: `${folder}/.claude`,
    mcp: [listed(mcpConfig(ctx).folder)],
    skills: skillsIn(dir),
    commands: [{ name: 'review', description: 'Reviews the change in this workspace' }],
    plugins: [],
    settings_error: 'settings.json: unexpected token at line 3',
    codex: { agents_md: { path: `${folder}/AGENTS.md`, present: false } },
  };
}

/** A workspace's own skills folder, seeded with its release notes skill. @param {any} ctx @param {string} id */
function workspaceSkills(ctx, id) {
  const dir = join(home(ctx), 'workspaces', Buffer.from(id).toString('hex'));
  if (!existsSync(dir)) seed(dir, 'release-notes', SKILL_TEXT['release-notes']);
  return dir;
}

/** @param {any} ctx @param {unknown} id */
export function workspaceOf(ctx, id) {
  if (typeof id !== 'string' || id === '') throw new RequestError('bad_request', 'workspace_id must be a non-empty text');
  const workspace = (ctx.tree.workspaces ?? []).find((/** @type {any} */ w) => w.id === id);
  if (!workspace) throw new RequestError('not_found', `no workspace ${JSON.stringify(id)}`);
  return workspace;
}

/** @param {unknown} name */
function skillName(name) {
  if (typeof name !== 'string' || !SKILL_NAME.test(name) || name.includes('..'))
    throw new RequestError('bad_request', 'name must be a skill folder name');
  return name;
}

/**
 * The file a read or write names, and the path the CLI knows it by.
 * @param {any} ctx @param {Record<string, unknown>} params
 */
function skillFile(ctx, params) {
  if (params.kind !== 'skill') throw new RequestError('bad_request', 'kind must be "skill"');
  const name = skillName(params.name);
  if (params.plugin !== undefined) {
    if (params.plugin !== PLUGIN_KEY) throw new RequestError('not_found', `no plugin ${JSON.stringify(params.plugin)}`);
    if (params.scope !== 'user') throw new RequestError('not_found', 'that plugin is installed in the user scope');
    return { file: join(home(ctx), 'plugins', PLUGIN_KEY, name, 'SKILL.md'), path: `${USER_ROOT}/plugins/cache/review-kit/skills/${name}/SKILL.md`, plugin: true };
  }
  if (params.scope === 'user') return { file: join(home(ctx), 'claude', name, 'SKILL.md'), path: `${USER_ROOT}/skills/${name}/SKILL.md`, plugin: false };
  if (params.scope === 'workspace') {
    if (params.workspace_id === undefined) throw new RequestError('bad_request', 'a workspace skill needs workspace_id');
    const workspace = workspaceOf(ctx, params.workspace_id);
    return { file: join(workspaceSkills(ctx, workspace.id), name, 'SKILL.md'), path: `${workspace.cwd ?? ''}/.claude/skills/${name}/SKILL.md`, plugin: false };
  }
  throw new RequestError('bad_request', 'scope must be "user" or "workspace"');
}

/** @param {string} file */
function stamp(file) {
  const s = statSync(file);
  return { size: s.size, modified_at: Math.floor(s.mtimeMs) };
}

/** Applies the script's out-of-band skill change. @param {any} ctx @param {any} script */
export function applyExtensionScript(ctx, script) {
  const change = script?.skillFile;
  if (change === undefined) return;
  const { file } = skillFile(ctx, { kind: 'skill', scope: change.scope ?? 'user', name: change.name, workspace_id: change.workspace_id });
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, String(change.content ?? ''));
}

/** @param {any} conn @param {string} scope @param {string} what */
export function need(conn, scope, what) {
  if (!conn.scopes.includes(scope)) throw new RequestError('forbidden', `${what} needs the ${scope} scope`);
}

/** The folder of a user skill (null when there is none), or of an installed plugin. @param {any} ctx @param {string} name */
export function userSkillFolder(ctx, name) {
  if (!SKILL_NAME.test(name) || name.includes('..')) return null;
  const dir = join(home(ctx), 'claude', name);
  return existsSync(join(dir, 'SKILL.md')) ? dir : null;
}

/** The folder holding an installed plugin's files, when this daemon keeps any. @param {any} ctx @param {string} key */
export const pluginFolder = (ctx, key) => (key === PLUGIN_KEY ? join(home(ctx), 'plugins', PLUGIN_KEY) : null);

/** @param {unknown} v */
const isStamp = (v) => typeof v === 'number' && Number.isFinite(v);

/** @param {any} ctx @param {'claude' | 'codex'} vendor @param {boolean} bundled */
function vendorFolder(ctx, vendor, bundled) {
  return join(home(ctx), vendor === 'claude' ? 'claude' : bundled ? 'codex-bundled' : 'codex');
}

/** @param {string} dir @returns {number} */
function countFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).reduce((n, e) => n + (e.isDirectory() ? countFiles(join(dir, e.name)) : 1), 0);
}

/** @type {Record<string, import('./control.js').Handler>} */
export const extensionHandlers = {
  'extensions.list': (params, ctx) => {
    const scopes = [userScope(ctx)];
    if (params.workspace_id !== undefined) scopes.push(workspaceScope(ctx, workspaceOf(ctx, params.workspace_id)));
    return { scopes };
  },
  'extensions.read': (params, ctx, conn) => {
    need(conn, 'workspace', 'reading extension files');
    const { file, path } = skillFile(ctx, params);
    if (!existsSync(file)) throw new RequestError('not_found', `no skill ${JSON.stringify(params.name)}`);
    const bytes = readFileSync(file);
    const limit = typeof ctx.script.skillReadLimit === 'number' ? ctx.script.skillReadLimit : SKILL_READ_LIMIT;
    const truncated = bytes.length > limit;
    return {
      path,
      content: (truncated ? bytes.subarray(0, limit) : bytes).toString('utf8'),
      ...stamp(file),
      ...(truncated ? { truncated: true } : {}),
    };
  },
  'extensions.write': (params, ctx, conn) => {
    need(conn, 'machine', 'writing extension files');
    const { file, plugin } = skillFile(ctx, params);
    if (plugin) throw new RequestError('forbidden', "a plugin's own files are read only");
    if (typeof params.content !== 'string') throw new RequestError('bad_request', 'content must be a text');
    if (Buffer.byteLength(params.content) > SKILL_WRITE_LIMIT) throw new RequestError('bad_request', `the file is over ${SKILL_WRITE_LIMIT} bytes`);
    const guarded = params.expected_size !== undefined || params.expected_modified_at !== undefined;
    if (guarded && !(isStamp(params.expected_size) && isStamp(params.expected_modified_at)))
      throw new RequestError('bad_request', 'expected_size and expected_modified_at go together, as numbers');
    if (!existsSync(file)) throw new RequestError('not_found', `no skill ${JSON.stringify(params.name)}`);
    if (guarded) {
      const disk = stamp(file);
      if (disk.size !== params.expected_size || disk.modified_at !== params.expected_modified_at)
        throw new RequestError('conflict', 'the file changed since it was read', { disk });
    }
    writeFileSync(file, params.content);
    return stamp(file);
  },
  'extensions.copy_skill': (params, ctx, conn) => {
    need(conn, 'machine', 'copying skills');
    const from = params.source_vendor;
    const to = params.destination_vendor;
    if ((from !== 'claude' && from !== 'codex') || (to !== 'claude' && to !== 'codex') || from === to)
      throw new RequestError('bad_request', 'source_vendor and destination_vendor must be "claude" and "codex", one each');
    const name = skillName(params.name);
    if (params.bundled !== undefined && typeof params.bundled !== 'boolean') throw new RequestError('bad_request', 'bundled must be a boolean');
    if (params.overwrite !== undefined && typeof params.overwrite !== 'boolean') throw new RequestError('bad_request', 'overwrite must be a boolean');
    const source = join(vendorFolder(ctx, from, from === 'codex' && params.bundled === true), name);
    if (!existsSync(join(source, 'SKILL.md'))) throw new RequestError('not_found', `no skill ${JSON.stringify(name)}`);
    const destination = join(vendorFolder(ctx, to, false), name);
    if (existsSync(destination)) {
      if (params.overwrite !== true) throw new RequestError('conflict', `a skill named ${name} already exists`);
      rmSync(destination, { recursive: true, force: true });
    }
    cpSync(source, destination, { recursive: true });
    return { files: countFiles(destination) };
  },
};
