import { describe, expect, it } from 'vitest';
import { ControlError } from '../../core/controlError';
import type { ExtensionServer } from '../extensions';
import {
  approveExpect,
  approveFailure,
  approveTarget,
  copyFailure,
  entryRows,
  isAuthorizeUrl,
  offersApprove,
  offersCopy,
  parseMcpPreview,
  previewFailure,
  quoteWord,
  switchFailure,
} from './mcpActions';
import type { McpStatusRow } from './mcpStatus';

const rev = { size: 120, modified_at: 1_700_000_000_000 };
const good = {
  server: { url: 'https://docs.example/mcp' },
  fields: [
    {
      id: 'header:Authorization',
      kind: 'header',
      name: 'Authorization',
      masked: 'Bear••••',
      reason: 'Looks like a sign-in.',
    },
    {
      id: 'env:TOKEN',
      kind: 'env',
      name: 'TOKEN',
      masked: 'ghp_••••',
      reason: 'The name looks like a secret.',
    },
  ],
  dropped: [{ field: 'oauth', why: 'Codex signs in on its own' }],
  collision: false,
  source_rev: rev,
  dest_rev: { size: 0, modified_at: 0 },
};

describe('parseMcpPreview', () => {
  it('reads a whole preview', () => {
    const preview = parseMcpPreview(good);
    expect(preview?.fields.map((f) => [f.id, f.kind])).toEqual([
      ['header:Authorization', 'header'],
      ['env:TOKEN', 'env'],
    ]);
    expect(preview?.dropped).toEqual([{ field: 'oauth', why: 'Codex signs in on its own' }]);
    expect(preview?.dest_rev).toEqual({ size: 0, modified_at: 0 });
  });

  it.each([
    ['no server', { ...good, server: undefined }],
    ['a list for the server', { ...good, server: [] }],
    ['a field of an unknown kind', { ...good, fields: [{ ...good.fields[0], kind: 'cookie' }] }],
    ['a field without an id', { ...good, fields: [{ ...good.fields[0], id: '' }] }],
    ['two fields of one id', { ...good, fields: [good.fields[0], good.fields[0]] }],
    ['a dropped entry without why', { ...good, dropped: [{ field: 'oauth' }] }],
    ['a collision that is not a boolean', { ...good, collision: 'no' }],
    ['a negative size', { ...good, source_rev: { size: -1, modified_at: 1 } }],
    ['a fractional time', { ...good, dest_rev: { size: 1, modified_at: 1.5 } }],
    ['an unsafe size', { ...good, dest_rev: { size: 2 ** 60, modified_at: 1 } }],
    ['no revision', { ...good, source_rev: undefined }],
    ['not an object', 'preview'],
  ])('refuses %s', (_, reply) => {
    expect(parseMcpPreview(reply)).toBeNull();
  });
});

describe('approveTarget', () => {
  const stdio = (args: string[], env?: string[]): ExtensionServer => ({
    name: 'db',
    transport: 'stdio',
    command: 'db-mcp',
    args,
    ...(env !== undefined ? { env_names: env } : {}),
  });
  it.each([
    [stdio(['--root', '/srv/data']), 'db-mcp --root /srv/data', null],
    [stdio(['--name', 'my project']), 'db-mcp --name "my project"', null],
    [stdio(['--flag', '']), 'db-mcp --flag ""', null],
    [stdio(['say "hi"']), 'db-mcp "say \\"hi\\""', null],
    [stdio(['C:\\data']), 'db-mcp "C:\\\\data"', null],
    [stdio(["it's"]), 'db-mcp "it\'s"', null],
    [stdio(['a\tb']), 'db-mcp "a\\tb"', null],
    [stdio([], ['DATABASE_URL', 'PGUSER']), 'db-mcp', 'Environment: DATABASE_URL, PGUSER'],
    [
      { name: 'docs', transport: 'http', url: 'https://docs.example/mcp' },
      'https://docs.example/mcp',
      null,
    ],
  ] as const)('%#: shows %s', (server, target, environment) => {
    expect(approveTarget(server as ExtensionServer)).toEqual({ target, environment });
  });

  it('quotes only what needs it', () => {
    expect(['plain', '', 'a b', 'x"y', 'back\\slash'].map(quoteWord)).toEqual([
      'plain',
      '""',
      '"a b"',
      '"x\\"y"',
      '"back\\\\slash"',
    ]);
  });

  it('sends back exactly what was shown', () => {
    expect(approveExpect(stdio(['-v'], ['DATABASE_URL']))).toEqual({
      transport: 'stdio',
      command: 'db-mcp',
      args: ['-v'],
      env_names: ['DATABASE_URL'],
    });
    expect(approveExpect({ name: 'docs', transport: 'http', url: 'https://x.example' })).toEqual({
      transport: 'http',
      url: 'https://x.example',
    });
  });
});

describe('which actions apply', () => {
  const pending: McpStatusRow = { name: 'db', kind: 'server', state: 'pending' };
  const server: ExtensionServer = { name: 'db', transport: 'stdio', command: 'db-mcp' };
  it.each([
    ['a folder server waiting in a workspace', server, 'workspace', pending, 'w1', true],
    ['without a workspace', server, 'workspace', pending, null, false],
    ['from the user scope', server, 'user', pending, 'w1', false],
    ['already connected', server, 'workspace', { ...pending, state: 'connected' }, 'w1', false],
    ['with no status row', server, 'workspace', undefined, 'w1', false],
    ['with an error', { ...server, error: 'bad' }, 'workspace', pending, 'w1', false],
  ] as const)('approve: %s', (_, s, scope, row, workspace, offered) => {
    expect(offersApprove(s, scope, row, workspace)).toBe(offered);
  });

  it.each([
    ['user', undefined, true],
    ['workspace', undefined, false],
    [null, undefined, false],
    ['user', 'command must be a text', false],
  ] as const)('copy from %s with error %s: %s', (scope, error, offered) => {
    expect(offersCopy({ ...server, ...(error ? { error } : {}) }, scope)).toBe(offered);
  });

  it.each([
    ['https://auth.example/authorize?x=1', true],
    ['http://127.0.0.1:9700/__devdaemon/mcp/authorize', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['HTTPS://upper.example', false],
    [42, false],
  ])('authorize address %s: %s', (url, ok) => {
    expect(isAuthorizeUrl(url)).toBe(ok);
  });
});

describe('entryRows', () => {
  it('draws scalars, lists and maps', () => {
    expect(
      entryRows({
        command: 'npx',
        cwd: '',
        timeout: 30,
        enabled: true,
        args: ['-y', '', 'files-mcp'],
        env: { FILES_ROOT: '/home/dev', DEPTH: 3 },
      }),
    ).toEqual([
      { kind: 'value', label: 'command', value: 'npx' },
      { kind: 'value', label: 'cwd', value: '(empty)' },
      { kind: 'value', label: 'timeout', value: '30' },
      { kind: 'value', label: 'enabled', value: 'true' },
      { kind: 'list', label: 'args', items: ['-y', '(empty)', 'files-mcp'] },
      { kind: 'list', label: 'env', items: ['FILES_ROOT = /home/dev', 'DEPTH = 3'] },
    ]);
  });
});

describe('refusal words', () => {
  const e = (code: string, message = 'daemon says so') => new ControlError(code, message);
  it.each([
    [
      e('bad_request', 'source MCP entry: Codex does not run servers over SSE'),
      'This server cannot be copied: Codex does not run servers over SSE.',
    ],
    [e('bad_request', 'name must be a text'), 'The MCP server preview could not be read.'],
    [e('internal'), 'The MCP server preview could not be read.'],
    [null, 'The MCP server preview could not be read.'],
  ])('preview %#', (error, words) => {
    expect(previewFailure(error)).toBe(words);
  });

  it.each([
    ['conflict', 'The configuration changed. Open a fresh preview before copying.'],
    ['internal', 'Nothing was changed. A configuration file could not be read or edited safely.'],
    ['not_found', 'The server or the destination folder no longer exists.'],
    ['bad_request', 'The MCP server could not be copied.'],
  ])('copy %s', (code, words) => {
    expect(copyFailure(e(code))).toBe(words);
  });

  it.each([
    [e('conflict', 'The entry changed.'), 'The entry changed.'],
    [e('internal', 'Could not write .claude.json.'), 'Could not write .claude.json.'],
    [e('not_found'), "This server is no longer in the folder's .mcp.json."],
    [e('bad_request'), 'The server could not be approved. Nothing was changed.'],
    [e('conflict', ''), 'The server could not be approved. Nothing was changed.'],
  ])('approve %#', (error, words) => {
    expect(approveFailure(error)).toBe(words);
  });

  it.each([
    [e('internal', 'The file is locked.'), 'The file is locked.'],
    [
      e('forbidden', 'needs the machine scope'),
      'The server could not be switched. Nothing was changed.',
    ],
  ])('switch %#', (error, words) => {
    expect(switchFailure(error)).toBe(words);
  });
});
