// @vitest-environment node
import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import type { ControlRequester } from '../core/controlRequester';
import { startTestDaemon, type TestDaemon } from '../testing/devDaemonRequester';
import type { ManifestFile } from './capDigests';
import {
  adaptedApproval,
  hookItemName,
  hookWarned,
  needsHookCommands,
  neverBlocks,
  normalizeAdaptEntry,
  parseAdaptCheck,
  parseHooksJson,
  parseHookValue,
  readContentFile,
  readHookCommands,
  refusedFor,
  reviewFilesFit,
  shownText,
  type ContentFileReader,
  type FleetAdaptCheck,
} from './capHooks';

const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
const fileOf = (path: string, text: string, exec = false): ManifestFile => ({
  path,
  size: Buffer.byteLength(text, 'utf8'),
  sha256: sha(text),
  exec,
});

const HOOKS = JSON.stringify({
  hooks: {
    PreToolUse: [{ matcher: 'Bash', hooks: [{ type: 'command', command: 'scripts/lint.sh' }] }],
  },
});
const PLUGIN = JSON.stringify({ name: 'hook-lint', description: 'lint before Bash' });

describe('hooks.json', () => {
  it.each([
    ['not JSON', '{', null],
    ['a root that is not an object', '[]', null],
    ['no hooks object', '{"hooks":[]}', null],
    ['a group without a hooks array', '{"hooks":{"Stop":[{"matcher":"x"}]}}', null],
    ['a hook without a type', '{"hooks":{"Stop":[{"hooks":[{"command":"x"}]}]}}', null],
    ['no entry at all', '{"hooks":{"Stop":[]}}', null],
  ])('%s reads as nothing', (_what, text, plan) => {
    expect(parseHooksJson(text)).toBe(plan);
  });

  it('keeps every entry and lists what is set beside the command', () => {
    const plan = parseHooksJson(
      JSON.stringify({
        description: 'x',
        hooks: {
          Stop: [{ hooks: [{ type: 'command', command: 'echo done', timeout: 5 }] }],
          PreToolUse: [
            {
              matcher: 'Bash',
              hooks: [
                { type: 'command', command: 'scripts/a.sh', async: true },
                { type: 'prompt', prompt: 'check it' },
              ],
            },
          ],
        },
      }),
    );
    expect(plan?.entries.map((e) => [e.event, e.matcher, e.command, e.plain, e.extras])).toEqual([
      ['Stop', undefined, 'echo done', true, []],
      ['PreToolUse', 'Bash', 'scripts/a.sh', false, [{ key: 'async', text: 'true' }]],
      ['PreToolUse', 'Bash', '', false, [{ key: 'prompt', text: 'check it' }]],
    ]);
    expect(plan?.entries[0]?.timeout).toBe(5);
    expect(plan?.extraKeys).toEqual([{ key: 'description', text: 'x' }]);
    expect(plan?.allPlain).toBe(false);
  });
});

describe('the field’s hook value and names', () => {
  it.each([
    [{ os: 'linux', rows: [{ event: 'Stop', command: 'x' }], programs: ['jq'] }, true],
    [{ os: 'beos', rows: [{ event: 'Stop', command: 'x' }], programs: [] }, false],
    [{ os: 'linux', rows: [], programs: [] }, false],
    [{ os: 'linux', rows: [{ event: 'Stop' }], programs: [] }, false],
    [{ os: 'linux', rows: [{ event: 'Stop', command: 'x' }], programs: [], adapt: [1] }, false],
  ])('%j reads: %s', (raw, ok) => {
    expect(parseHookValue(raw) !== null).toBe(ok);
  });

  it.each([
    ['hook-lint', 'lint'],
    ['hook-', 'hook-'],
    ['lint', 'lint'],
  ])('%s is shown as %s', (name, item) => {
    expect(hookItemName(name)).toBe(item);
  });

  it.each([
    ['plugin', 'hook-lint', [], undefined, true],
    ['plugin', 'tools', [fileOf('hooks/hooks.json', '{}')], undefined, true],
    ['plugin', 'tools', [fileOf('README.md', '')], undefined, false],
    [
      'plugin',
      'tools',
      null,
      { os: 'linux', rows: [{ event: 'S', command: 'c' }], programs: [] },
      true,
    ],
    ['skill', 'hook-lint', [fileOf('hooks/hooks.json', '{}')], undefined, false],
  ] as const)('%s %s needs its commands read: %s', (kind, name, files, hook, needs) => {
    expect(needsHookCommands(kind, name, files, hook)).toBe(needs);
  });
});

/** A reader over texts held in memory that counts what it reads. */
function memoryReader(texts: Record<string, string | Uint8Array>) {
  const read: string[] = [];
  const reader: ContentFileReader = async (_digest, path) => {
    read.push(path);
    const t = texts[path];
    if (t === undefined) throw new Error('not_found');
    return typeof t === 'string' ? new TextEncoder().encode(t) : t;
  };
  return { reader, read };
}

describe('reading a hook’s commands', () => {
  const layout = [fileOf('hooks/hooks.json', HOOKS), fileOf('.claude-plugin/plugin.json', PLUGIN)];

  it.each([
    [
      'no plugin.json for a hook by name',
      [fileOf('hooks/hooks.json', HOOKS)],
      { 'hooks/hooks.json': HOOKS },
      true,
      { state: 'failed', reason: 'unreadable', detail: 'plugin_json' },
    ],
    [
      'no hooks.json',
      [fileOf('.claude-plugin/plugin.json', PLUGIN)],
      {},
      true,
      { state: 'failed', reason: 'missing' },
    ],
    [
      'bytes that hash to something else',
      layout,
      { 'hooks/hooks.json': HOOKS.replace('lint', 'pwn!'), '.claude-plugin/plugin.json': PLUGIN },
      true,
      { state: 'mismatch' },
    ],
    [
      'bytes not in UTF-8',
      [
        {
          ...fileOf('hooks/hooks.json', ''),
          size: 2,
          sha256: createHash('sha256')
            .update(Buffer.from([0xff, 0xfe]))
            .digest('hex'),
        },
      ],
      { 'hooks/hooks.json': new Uint8Array([0xff, 0xfe]) },
      false,
      { state: 'failed', reason: 'unreadable' },
    ],
  ])('%s', async (_what, files, texts, named, read) => {
    const { reader } = memoryReader(texts);
    expect(await readHookCommands(reader, 'd', files, named)).toEqual(read);
  });

  it('fails a file of 2 MiB as too large without reading it', async () => {
    const { reader, read } = memoryReader({});
    const big = { ...fileOf('hooks/hooks.json', ''), size: 2 * 1024 * 1024 };
    expect(await readHookCommands(reader, 'd', [big], false)).toEqual({
      state: 'failed',
      reason: 'unreadable',
      detail: 'too_large',
    });
    expect(read).toEqual([]);
  });

  it('says it waits for a connection without a reader', async () => {
    expect(await readHookCommands(null, 'd', layout, true)).toEqual({
      state: 'failed',
      reason: 'not_connected',
    });
  });

  it('marks an "async": true entry not plain, so the row is warned and not ticked', async () => {
    const hooks = JSON.stringify({
      hooks: { Stop: [{ hooks: [{ type: 'command', command: 'scripts/x.sh', async: true }] }] },
    });
    const files = [fileOf('hooks/hooks.json', hooks), fileOf('.claude-plugin/plugin.json', PLUGIN)];
    const { reader } = memoryReader({
      'hooks/hooks.json': hooks,
      '.claude-plugin/plugin.json': PLUGIN,
    });
    const read = await readHookCommands(reader, 'd', files, true);
    expect(read.state === 'ok' && read.plan.allPlain).toBe(false);
    expect(read.state === 'ok' && read.plan.entries[0]?.extras).toEqual([
      { key: 'async', text: 'true' },
    ]);
    expect(hookWarned(read)).toBe(true);
  });

  it('lists files outside the layout and plugin.json keys beside name and description', async () => {
    const plugin = JSON.stringify({ name: 'hook-lint', hooks: './more.json' });
    const files = [
      fileOf('hooks/hooks.json', HOOKS),
      fileOf('.claude-plugin/plugin.json', plugin),
      fileOf('scripts/lint.sh', 'echo', true),
      fileOf('bin/extra', 'x', true),
    ];
    const { reader } = memoryReader({
      'hooks/hooks.json': HOOKS,
      '.claude-plugin/plugin.json': plugin,
    });
    const read = await readHookCommands(reader, 'd', files, true);
    expect(read).toMatchObject({ state: 'ok', strayFiles: ['bin/extra'], pluginKeys: ['hooks'] });
    expect(hookWarned(read)).toBe(true);
  });
});

describe('reading held files from the development daemon', () => {
  let daemon: TestDaemon;
  let request: ControlRequester;
  let close: () => Promise<void>;
  beforeAll(async () => {
    ({ daemon, request, close } = await startTestDaemon({ machineId: `m_${'a'.repeat(32)}` }));
  });
  afterAll(() => close());

  it('reads a held hook plugin’s commands, checked against its file list', async () => {
    const script = '#!/bin/sh\necho lint\n';
    const digest = await daemon.holdContent([
      { path: 'hooks/hooks.json', data: b64(HOOKS) },
      { path: '.claude-plugin/plugin.json', data: b64(PLUGIN) },
      { path: 'scripts/lint.sh', data: b64(script), exec: true },
    ]);
    const manifest = (await request('fleet.content.manifest', { digest })) as {
      files: ManifestFile[];
    };
    const reader: ContentFileReader = (d, path, size) =>
      readContentFile((type, params) => request(type, params), d, path, size);
    const read = await readHookCommands(reader, digest, manifest.files, true);
    expect(read).toEqual({
      state: 'ok',
      plan: {
        entries: [
          {
            event: 'PreToolUse',
            matcher: 'Bash',
            command: 'scripts/lint.sh',
            type: 'command',
            plain: true,
            extras: [],
          },
        ],
        extraKeys: [],
        allPlain: true,
      },
      strayFiles: [],
      pluginKeys: [],
    });
    expect(hookWarned(read)).toBe(false);
  });

  it('refuses a file that runs past the size its manifest lists', async () => {
    const digest = await daemon.holdContent([{ path: 'a.txt', data: b64('0123456789') }]);
    const probe = (type: 'fleet.content.read', params: Record<string, unknown>) =>
      request(type, params);
    await expect(readContentFile(probe, digest, 'a.txt', 4)).rejects.toThrow(
      'file larger than its manifest says',
    );
    expect(new TextDecoder().decode(await readContentFile(probe, digest, 'a.txt', 10))).toBe(
      '0123456789',
    );
  });
});

describe('untrusted text', () => {
  it.each([
    ['braille blank', 'a\u2800b', 'a\\u2800b'],
    ['hangul filler', '\u3164x', '\\u3164x'],
    ['no-break space', 'a\u00a0b', 'a\\u00A0b'],
    ['a tab and a new line', 'a\tb\n', 'a\\u0009b\\u000A'],
    ['a right-to-left override', 'x\u202ey', 'x\\u202Ey'],
    ['a tag character above U+FFFF', 'x\u{E0041}', 'x\\u{E0041}'],
    ['a private-use character', '\ue000', '\\uE000'],
    ['plain words with an ASCII space', 'echo hi é', 'echo hi é'],
  ])('%s', (_what, text, shown) => {
    expect(shownText(text)).toBe(shown);
  });
});

describe('adapting', () => {
  const STAGED = 's'.repeat(64);
  const RECORD = 'r'.repeat(64);
  const ran = (over: Partial<FleetAdaptCheck> = {}): FleetAdaptCheck => ({
    staged: STAGED,
    ran: true,
    ranAt: 10,
    ...over,
  });
  const entry = (status: unknown, digest = RECORD) =>
    normalizeAdaptEntry({
      key: 'cap.plugin.hook-lint',
      name: 'hook-lint',
      state: 'needs_adapting',
      digest,
      adaptation: status,
    });
  const staged = { state: 'staged', staged: STAGED };

  it.each([
    ['a check that ran for the staged digest', entry(staged), ran(), RECORD, true],
    ['a check that was only prepared', entry(staged), ran({ ran: false }), RECORD, false],
    ['a check with a problem', entry(staged), ran({ problem: 'no tests' }), RECORD, false],
    ['another staged digest', entry({ ...staged, staged: 't'.repeat(64) }), ran(), RECORD, false],
    ['an agent at work again', entry({ state: 'working' }), ran(), RECORD, false],
    ['a record that moved', entry(staged), ran(), 'q'.repeat(64), false],
    ['no check', entry(staged), null, RECORD, false],
  ])('%s gives an approval: %s', (_what, e, check, recordDigest, approves) => {
    const approval = adaptedApproval({ entry: e, check, recordDigest });
    expect(approval !== null).toBe(approves);
    if (approval !== null)
      expect(approval).toEqual({
        key: 'cap.plugin.hook-lint',
        state: 'approved',
        adapted: { staged: STAGED, from: RECORD },
      });
  });

  const cases = (pairs: [string, string][]) =>
    pairs.map(([original, adapted], i) => ({
      name: `c${i}`,
      event: 'PreToolUse',
      original,
      adapted,
    }));
  it.each([
    [
      'the original blocks once, the adapted never, flag false',
      cases([
        ['blocks', 'allows'],
        ['allows', 'allows'],
      ]),
      false,
      true,
    ],
    ['both block where it matters', cases([['blocks', 'blocks']]), false, false],
    ['the original never blocks', cases([['allows', 'allows']]), false, false],
    ['the daemon’s flag alone', cases([]), true, true],
  ])('%s: never blocks %s', (_what, list, flag, never) => {
    expect(neverBlocks(ran({ cases: list, neverBlocks: flag }))).toBe(never);
  });

  it('drops a check with any malformed part, and a status with a malformed check', () => {
    const file = { path: 'a', size: 1, sha256: 'a'.repeat(64), exec: false };
    expect(parseAdaptCheck({ staged: STAGED, ran: true, files: [file] })?.files).toEqual([file]);
    expect(parseAdaptCheck({ staged: STAGED, files: [file, file] })).toBeNull();
    expect(parseAdaptCheck({ staged: STAGED, files: [{ ...file, path: 'a\nb' }] })).toBeNull();
    expect(parseAdaptCheck({ staged: STAGED, cases: [{ name: 'x' }] })).toBeNull();
    expect(entry({ state: 'staged', check: { ran: true } }).status).toBeNull();
  });

  it('can review at most 200 files on a side', () => {
    expect(reviewFilesFit(Array.from({ length: 200 }))).toBe(true);
    expect(reviewFilesFit(Array.from({ length: 201 }))).toBe(false);
  });

  it('tells a refusal by its reason', () => {
    const adapting = new ControlError('invalid_state', 'busy', { reason: 'adapting' });
    expect(refusedFor(adapting, 'adapting')).toBe(true);
    expect(refusedFor(adapting, 'changed')).toBe(false);
    expect(refusedFor(new Error('x'), 'adapting')).toBe(false);
  });
});
