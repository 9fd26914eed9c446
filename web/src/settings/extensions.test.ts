// @vitest-environment node
import { codexSkillRows, parseExtensionsList, slashRows } from './extensions';

const user = (more: Record<string, unknown> = {}) => ({
  scope: 'user',
  root: '/home/a/.claude',
  ...more,
});

describe('reading an extensions list', () => {
  it('reads each list field by field, and the Codex block whole', () => {
    const list = parseExtensionsList({
      scopes: [
        user({
          mcp: [{ name: 'docs', transport: 'websocket', url: 'x' }],
          skills: [{ name: 'explain', description: '', bundled: 'yes' }],
          commands: [{ name: 'review', description: 'Reviews' }],
          plugins: [{ name: 'p@m', enabled: 'no' }],
          hooks: 'not read here',
          codex: {
            agents_md: { path: '/a', present: true },
            skills: [{ name: 's', bundled: true }],
          },
        }),
        { scope: 'workspace', root: '/w/.claude' },
      ],
    });
    expect(list).toEqual({
      scopes: [
        {
          scope: 'user',
          root: '/home/a/.claude',
          mcp: [{ name: 'docs', transport: 'unknown', url: 'x' }],
          skills: [{ name: 'explain' }],
          commands: [{ name: 'review', description: 'Reviews' }],
          plugins: [{ name: 'p@m' }],
          codex: {
            agentsMd: { path: '/a', present: true },
            skills: [{ name: 's', bundled: true }],
          },
        },
        { scope: 'workspace', root: '/w/.claude', mcp: [], skills: [], commands: [], plugins: [] },
      ],
    });
  });

  it.each([
    ['no scopes list', {}],
    ['a list for a reply', []],
    ['an unknown scope', { scopes: [{ scope: 'project', root: '/' }] }],
    ['a scope without its root', { scopes: [{ scope: 'user' }] }],
    ['a skill without a name', { scopes: [user({ skills: [{ description: 'x' }] })] }],
    ['a command list that is not a list', { scopes: [user({ commands: { name: 'x' } })] }],
  ])('%s fails the whole reply', (_, reply) => {
    expect(parseExtensionsList(reply)).toBeNull();
  });

  it('reads servers, plugins and the lenient blocks field by field', () => {
    const scope = parseExtensionsList({
      scopes: [
        user({
          mcp: [
            {
              name: 'files',
              transport: 'stdio',
              command: 'npx',
              args: ['-y', 'files'],
              env_names: ['ROOT', 7],
              header_names: ['Authorization'],
              error: 'bad',
            },
          ],
          plugins: [
            {
              name: 'kit@market',
              enabled: false,
              version: '1.0',
              source: '',
              author: 7,
              installed_at: '2026-01-01',
              updated_at: 5,
              skills: ['a'],
              commands: 'pr',
            },
          ],
          hooks: { Stop: [{ prompt: 'p', timeout: 'x', local: true, item: '' }] },
          permissions: { allow: ['Read'], local_deny: ['Bash'], truncated: true },
          env_names: ['A'],
          settings: { status_line: 'yes', keys: ['theme'], model: 'opus' },
          settings_error: 'bad json',
          refused: [
            { kind: 'agent', path: '/a', reason: 'r' },
            { kind: 'skill', path: '/s', reason: 'link' },
            7,
          ],
        }),
      ],
    })?.scopes[0];
    expect(scope).toMatchObject({
      mcp: [
        {
          name: 'files',
          transport: 'stdio',
          command: 'npx',
          args: ['-y', 'files'],
          header_names: ['Authorization'],
          error: 'bad',
        },
      ],
      plugins: [
        { name: 'kit@market', enabled: false, version: '1.0', updated_at: 5, skills: ['a'] },
      ],
      hooks: { Stop: [{ prompt: 'p', local: true }] },
      permissions: { allow: ['Read'], deny: [], ask: [], local_deny: ['Bash'], truncated: true },
      env_names: ['A'],
      settings: { status_line: false, keys: ['theme'], model: 'opus' },
      settings_error: 'bad json',
      refused: [{ kind: 'skill', path: '/s', reason: 'link' }],
    });
    expect(scope?.mcp[0]).not.toHaveProperty('env_names');
    expect(scope?.plugins[0]).not.toHaveProperty('installed_at');
    expect(Object.keys(scope?.plugins[0] ?? {})).not.toContain('author');
  });

  it.each([
    ['a hooks row that is not an object', { hooks: { Stop: [{ command: 'a' }, 'b'] } }, 'hooks'],
    ['a hooks block that is a list', { hooks: [] }, 'hooks'],
    ['a rule list with a number', { permissions: { allow: ['a', 1] } }, 'permissions'],
    ['settings keys that are not strings', { settings: { keys: [1] } }, 'settings'],
    ['refusals that all fail', { refused: [{ kind: 'agent', path: '/', reason: '' }] }, 'refused'],
  ])('%s drops only that block', (_, more, block) => {
    const scope = parseExtensionsList({
      scopes: [user({ skills: [{ name: 's' }], env_names: ['A'], ...more })],
    })?.scopes[0];
    expect(scope).not.toHaveProperty(block);
    expect(scope?.skills).toEqual([{ name: 's' }]);
    expect(scope?.env_names).toEqual(['A']);
  });

  it.each([
    ['a server without a name', { mcp: [{ transport: 'stdio' }] }],
    ['a plugin that is a text', { plugins: ['kit'] }],
  ])('%s fails its scope and so the reply', (_, more) => {
    expect(parseExtensionsList({ scopes: [user(more)] })).toBeNull();
  });

  it('a hooks event named "__proto__" is an event like any other', () => {
    const hooks = parseExtensionsList({
      scopes: [user({ hooks: JSON.parse('{"__proto__": [{"command": "x"}]}') as unknown })],
    })?.scopes[0]?.hooks;
    expect(Object.keys(hooks ?? {})).toEqual(['__proto__']);
  });

  it.each([
    ['without its AGENTS.md', { skills: [{ name: 's' }] }],
    ['with a malformed skill', { agents_md: { path: '/a', present: true }, skills: [{}] }],
    ['with a malformed server', { agents_md: { path: '/a', present: true }, mcp: [{ name: 1 }] }],
  ])('a Codex block %s is dropped and the rest of the scope stays', (_, codex) => {
    const list = parseExtensionsList({ scopes: [user({ commands: [{ name: 'tidy' }], codex })] });
    expect(list?.scopes[0]?.codex).toBeUndefined();
    expect(list?.scopes[0]?.commands).toEqual([{ name: 'tidy' }]);
  });
});

describe('the palette rows of a list', () => {
  const list = parseExtensionsList({
    scopes: [
      user({
        skills: [{ name: 'explain', description: 'Explains' }],
        commands: [{ name: 'review', description: 'Reviews the staged change' }, { name: 'tidy' }],
        codex: {
          agents_md: { path: '/a', present: false },
          skills: [
            { name: 'sheet', bundled: true },
            { name: 'changelog', description: 'Keeps it' },
          ],
        },
      }),
      {
        scope: 'workspace',
        root: '/w/.claude',
        commands: [{ name: 'review', description: 'Reviews this workspace' }],
        codex: { agents_md: { path: '/w/AGENTS.md', present: true }, skills: [{ name: 'local' }] },
      },
    ],
  })!;

  it.each([
    ['a Claude pane', 'claude'],
    ['no agent pane', null],
  ])('for %s: workspace first, a shadowed name once, skills before commands', (_, vendor) => {
    expect(slashRows(list, vendor).map((r) => [r.scope, r.kind, r.name, r.description])).toEqual([
      ['workspace', 'command', 'review', 'Reviews this workspace'],
      ['user', 'skill', 'explain', 'Explains'],
      ['user', 'command', 'tidy', undefined],
    ]);
  });

  it('another vendor has no slash rows; Codex skills are the user scope’s, own before bundled', () => {
    expect(slashRows(list, 'codex')).toEqual([]);
    expect(codexSkillRows(list)).toEqual([
      { name: 'changelog', description: 'Keeps it' },
      { name: 'sheet', bundled: true },
    ]);
  });
});
