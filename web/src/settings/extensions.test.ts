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
          mcp: [{ name: 'docs', transport: 'unknown' }],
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

  it.each([
    ['without its AGENTS.md', { skills: [{ name: 's' }] }],
    ['with a malformed skill', { agents_md: { path: '/a', present: true }, skills: [{}] }],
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
