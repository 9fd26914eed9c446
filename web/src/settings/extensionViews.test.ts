// @vitest-environment node
import { parseExtensionsList } from './extensions';
import {
  extensionProviders,
  extensionsSummary,
  filterSkillRows,
  isWideValue,
  metaId,
  hookEvents,
  permissionGroups,
  scopeLabel,
  sectionInView,
  sectionsFor,
  serverMeta,
  skillGroups,
  skillRowsOf,
  toggleSource,
} from './extensionViews';

const list = parseExtensionsList({
  scopes: [
    {
      scope: 'user',
      root: '/home/a/.claude',
      mcp: [
        { name: 'docs', transport: 'http', url: 'https://d' },
        { name: 'x', transport: 'stdio', error: 'broken' },
      ],
      skills: [{ name: 'explain', description: 'Explains code' }],
      plugins: [{ name: 'kit@m', skills: ['pr-review'] }],
      hooks: { Stop: [{ prompt: 'p' }], PreToolUse: [{ command: 'c' }, {}], Empty: [] },
      permissions: { allow: ['a', 'b'], local_allow: ['c'], ask: ['d'] },
      codex: { agents_md: { path: '/a', present: true }, skills: [{ name: 's' }] },
    },
    { scope: 'workspace', root: '/src/api/.claude', skills: [] },
  ],
})!;

describe('what the page draws from a list', () => {
  it.each([
    [{ scope: 'user', root: '/home/a/.claude' }, 'User · ~/.claude'],
    [{ scope: 'user', root: '/etc/claude' }, 'User · /etc/claude'],
    [{ scope: 'workspace', root: '/src/api/.claude' }, 'Workspace · api/.mcp.json'],
  ] as const)('labels %j as %s', (scope, label) => {
    expect(scopeLabel(scope)).toBe(label);
  });

  it('words servers, counts, hooks and rules', () => {
    expect(list.scopes[0]!.mcp.map(serverMeta)).toEqual(['http · https://d', 'broken']);
    expect(extensionsSummary(list)).toBe('Claude 2 MCP · 1 skills · 1 plugins · Codex 1 skills');
    expect(hookEvents(list.scopes[0]!).map((e) => [e.event, e.rows.length])).toEqual([
      ['PreToolUse', 2],
      ['Stop', 1],
    ]);
    expect(permissionGroups(list.scopes[0]!.permissions).map((g) => g.label)).toEqual([
      'allow',
      'allow (local)',
      'ask',
    ]);
  });

  it('gives Codex a tab only for the lists it read, and remembers a section while it is there', () => {
    expect(extensionProviders(list)).toEqual(['claude', 'codex']);
    expect(sectionsFor(list, 'claude').map((t) => `${t.label} ${t.count}`)).toEqual([
      'MCP 2',
      'Skills 1',
      'Plugins 1',
      'Hooks 3',
      'Settings 4',
    ]);
    const codex = sectionsFor(list, 'codex');
    expect(codex.map((t) => `${t.label} ${t.count}`)).toEqual(['Skills 1', 'AGENTS.md 1']);
    expect([sectionInView(codex, 'codex-agents'), sectionInView(codex, 'codex-mcp')]).toEqual([
      'codex-agents',
      'codex-skills',
    ]);
  });

  it('groups skills per scope with the plugins’ own, and filters by text and chip', () => {
    const groups = skillGroups(list);
    expect(groups.map((g) => [g.label, g.rows.map((r) => r.key)])).toEqual([
      ['User · ~/.claude', ['user:/home/a/.claude:explain']],
      ['Plugins', ['plugin:kit@m:pr-review']],
      ['Workspace · api/.mcp.json', []],
    ]);
    const rows = skillRowsOf(groups);
    expect(filterSkillRows(rows, 'CODE', []).map((r) => r.name)).toEqual(['explain']);
    expect(filterSkillRows(rows, '', ['plugin']).map((r) => r.name)).toEqual(['pr-review']);
    expect(toggleSource(toggleSource(['plugin'], 'user'), 'plugin')).toEqual(['user']);
    expect(toggleSource(['plugin'], 'user')).toEqual(['user', 'plugin']);
  });
});

describe('detail ids and fields', () => {
  it.each([
    ['my.server', 'ext-meta-my_2e_server'],
    ['my_server', 'ext-meta-my_5f_server'],
    ['user:a-b', 'ext-meta-user_3a_a-b'],
  ])('%s has its own description id', (key, id) => {
    expect(metaId(key)).toBe(id);
  });

  it.each([
    ['https://docs.example/mcp', true],
    ['~/projects', true],
    ['/usr/bin/x', true],
    ['C:\\tools', true],
    ['stdio', false],
    ['npx -y x', false],
  ])('%s takes the whole row: %s', (value, wide) => {
    expect(isWideValue(value)).toBe(wide);
  });
});
