import { describe, expect, it } from 'vitest';
import { collectChatPaths } from './collect';
import { chatPathEnv, NO_HOST_OPENER } from './env';
import {
  codeSpanPath,
  findChatPaths,
  isAbsolute,
  localLinkTarget,
  MAX_PATH_CANDIDATE,
  wslPath,
} from './paths';
import type { MachineTransport } from '../../machines/transport';
import type { ChatPathStats } from './stats';

const shown = (text: string) => findChatPaths(text).map((m) => [m.text, m.path]);

describe('paths in plain text', () => {
  it.each([
    ['a web address', 'see https://example.com/docs/a.md now', []],
    ['another scheme', 'open vscode:/repo/a.md', []],
    [
      'a drive path in parentheses with a line and a full stop',
      'It is in (C:\\repo\\docs\\notes.md:42).',
      [['C:\\repo\\docs\\notes.md:42', 'C:\\repo\\docs\\notes.md']],
    ],
    [
      'line and column',
      'at /srv/app/main.ts:10:4,',
      [['/srv/app/main.ts:10:4', '/srv/app/main.ts']],
    ],
    ['a slashed drive', 'see /C:/repo/a.md', [['/C:/repo/a.md', 'C:/repo/a.md']]],
    [
      'a space cuts a drive path into two words, neither of them the path',
      'C:/My Docs/a.md',
      [
        ['C:/My', 'C:/My'],
        ['Docs/a.md', 'Docs/a.md'],
      ],
    ],
    [
      'relative paths with an extension, a dot start or a trailing slash',
      'edit src/app.conf, then ./build and docs/',
      [
        ['src/app.conf', 'src/app.conf'],
        ['./build', './build'],
        ['docs/', 'docs/'],
      ],
    ],
    ['a bare word and a relative name without an extension', 'README and src/Makefile', []],
    ['a home folder', 'in ~/notes/a.md', []],
    ['a share of another host', 'on \\\\fileserver\\share\\x.md', []],
    [
      'the WSL share in any case',
      'run \\\\WSL.LOCALHOST\\Ubuntu\\home\\dev\\run.sh',
      [
        [
          '\\\\WSL.LOCALHOST\\Ubuntu\\home\\dev\\run.sh',
          '\\\\WSL.LOCALHOST\\Ubuntu\\home\\dev\\run.sh',
        ],
      ],
    ],
    ['a double slash', 'at //host/x.md', []],
    ['markup characters', '/srv/<b>.md /srv/a|b.md "/srv/x.md"', [['/srv/x.md', '/srv/x.md']]],
    ['a quoted and starred path', "**'/etc/hosts'**", [['/etc/hosts', '/etc/hosts']]],
    ['no slash at all', 'nothing here at all', []],
  ])('%s', (_name, text, expected) => {
    expect(shown(text)).toEqual(expected);
  });

  it('says where each shown text lies', () => {
    const text = 'see (/srv/a.md:3) and ./b/';
    for (const m of findChatPaths(text)) expect(text.slice(m.start, m.end)).toBe(m.text);
  });

  it('ignores a candidate longer than the cap and stays linear on a long message', () => {
    expect(findChatPaths(`/${'a'.repeat(MAX_PATH_CANDIDATE)}`)).toEqual([]);
    const long = `${'x/'.repeat(50_000)} /srv/end.md`;
    expect(findChatPaths(long).at(-1)?.path).toBe('/srv/end.md');
  });
});

describe('code spans and link targets', () => {
  it.each([
    ['C:/My Docs/a.md', 'C:/My Docs/a.md'],
    ['/home/dev/My Docs/a.md', '/home/dev/My Docs/a.md'],
    ['src/app.conf', 'src/app.conf'],
    ['npm run build', null],
    ['cat src/a.md', null],
    [' /srv/a.md', null],
  ])('the span %j holds %j', (body, path) => {
    expect(codeSpanPath(body)?.path ?? null).toBe(path);
  });

  it.each([
    ['</C:/My Docs/a.md>', 'C:/My Docs/a.md'],
    ['file:///home/dev/a%20b.md', '/home/dev/a b.md'],
    ['file://localhost/srv/x.md', '/srv/x.md'],
    ['file://fileserver/srv/x.md', null],
    ['file:relative.md', null],
    ['/srv/100%.md', null],
    ['docs/guide.md#intro', null],
    ['docs/guide.md', 'docs/guide.md'],
    ['mailto:someone@example.com', null],
  ])('the target %j stands for %j', (target, path) => {
    expect(localLinkTarget(target)).toBe(path);
  });
});

describe('the paths one message names', () => {
  const message = [
    'See [the notes](/srv/notes.md) and `/srv/run.sh`, then /srv/a.md and src/b.ts.',
    '```',
    '/srv/in-a-fence.md',
    '```',
    '| file | why |',
    '| --- | --- |',
    '| /srv/table.md | C:\\win\\x.md |',
    'Again /srv/a.md, and https://example.com/x/y.md.',
  ].join('\n');

  it('takes link targets, then code spans, then plain text, once each, never from a fence', () => {
    expect(collectChatPaths(message, { hasBase: true, flavor: 'posix' })).toEqual([
      '/srv/notes.md',
      '/srv/run.sh',
      '/srv/a.md',
      'src/b.ts',
      '/srv/table.md',
    ]);
  });

  it('leaves out what the daemon would read otherwise, and relative paths without a folder', () => {
    expect(collectChatPaths(message, { hasBase: false, flavor: 'posix' })).not.toContain(
      'src/b.ts',
    );
    expect(collectChatPaths(message, { hasBase: true, flavor: 'windows' })).toEqual([
      'src/b.ts',
      'C:\\win\\x.md',
    ]);
  });

  it('keeps at most 50', () => {
    const many = Array.from({ length: 80 }, (_, i) => `/srv/f${i}.md`).join(' ');
    const paths = collectChatPaths(many, { hasBase: true, flavor: 'posix' });
    expect(paths).toHaveLength(50);
    expect(paths[49]).toBe('/srv/f49.md');
  });

  it('reads absolute paths by flavour and names WSL files through the share', () => {
    expect([isAbsolute('/a', 'posix'), isAbsolute('C:\\a', 'posix')]).toEqual([true, false]);
    expect([
      isAbsolute('C:\\a', 'windows'),
      isAbsolute('\\\\wsl.localhost\\U\\a', 'windows'),
    ]).toEqual([true, true]);
    expect(wslPath('Ubuntu', '/home/dev/a.md')).toBe('\\\\wsl.localhost\\Ubuntu\\home\\dev\\a.md');
  });
});

describe('where paths link', () => {
  const transport = {
    invoke: async (command: string) => command,
  } as unknown as MachineTransport;
  const request = async () => ({});
  const stats = { known: () => new Map(), stat: async () => new Map() } as ChatPathStats;
  const desktop = { openHostPath: true, stats };

  it.each([
    ['no shell', 'local', null, false, null, true, null],
    ['a paired machine', 'm_remote', transport, false, null, true, null],
    ['this computer on Linux', 'local', transport, false, null, true, 'posix'],
    ['the native Windows daemon', 'local-windows', transport, true, null, true, 'windows'],
    ['the WSL daemon with its distribution unknown', 'local', transport, true, null, true, null],
    ['the WSL daemon', 'local', transport, true, 'Ubuntu', true, 'posix'],
    ['no requester', 'local', transport, false, null, false, null],
  ] as const)('%s', (_name, machine, shell, windows, distro, hasRequest, flavor) => {
    const env = chatPathEnv(
      machine,
      shell,
      windows,
      distro,
      hasRequest ? request : null,
      '/srv',
      desktop,
    );
    expect(env?.flavor ?? null).toBe(flavor);
  });

  it('opens WSL files through the share and leaves this computer’s paths as they are', () => {
    expect(
      chatPathEnv('local', transport, true, 'Ubuntu', request, '/srv', desktop)?.localize('/srv/a'),
    ).toBe('\\\\wsl.localhost\\Ubuntu\\srv\\a');
    expect(
      chatPathEnv('local', transport, false, null, request, '/srv', desktop)?.localize('/srv/a'),
    ).toBe('/srv/a');
  });

  it('only copies on a client without a file manager, for every machine', async () => {
    const phone = { openHostPath: false, stats };
    const env = chatPathEnv('m_remote', transport, false, null, request, 'C:\\repo', phone);
    expect(env?.flavor).toBe('windows');
    expect(env?.openHostPath).toBe(false);
    expect(chatPathEnv('m_remote', transport, false, null, request, '/srv', phone)?.flavor).toBe(
      'posix',
    );
    await expect(env!.invoke('open_chat_path', { path: 'C:\\repo\\a.md' })).rejects.toBe(
      NO_HOST_OPENER,
    );
  });
});
