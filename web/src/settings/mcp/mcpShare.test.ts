import { describe, expect, it } from 'vitest';
import type { ExtensionServer } from '../extensions';
import { encodedBytes } from '../share/capBudget';
import {
  mcpNextSteps,
  mcpRuns,
  mcpSecretNames,
  mcpShareable,
  plainToSend,
  readMcpShareFleet,
} from './mcpShare';
import type { MemberAsk } from '../../fleet/machinesWaiting';

const DESK = `m_${'a'.repeat(32)}`;
const LAPTOP = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'5'.repeat(32)}`;
const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: DESK });
const docs: ExtensionServer = {
  name: 'docs',
  transport: 'http',
  url: 'https://docs.example/mcp',
  header_names: ['Authorization', 'X-Api-Key'],
};
const files: ExtensionServer = {
  name: 'files',
  transport: 'stdio',
  command: 'npx',
  args: ['-y', 'files-mcp'],
  env_names: ['FILES_ROOT'],
};
const copy = { transport: 'http', url: 'https://docs.example/mcp', secrets: [] };
const reply = (fields: Record<string, unknown>) => ({
  fleet: {
    id: FLEET,
    fields: {
      name: stamp('Home'),
      [`member.${DESK}`]: stamp({ name: 'desk' }),
      [`member.${LAPTOP}`]: stamp({ name: 'laptop' }),
      ...fields,
    },
  },
});

describe('readMcpShareFleet', () => {
  const rows: [string, unknown, { shared: unknown; existing: number; usage: number } | null][] = [
    ['no fleet', { fleet: null }, null],
    ['an unreadable answer', 'yes', null],
    ['a fleet with a bad id', { fleet: { id: 'f_1', fields: {} } }, null],
    ['no copy', reply({}), { shared: null, existing: 0, usage: 0 }],
    [
      'a copy for every machine',
      reply({ 'cap.mcp.docs': stamp({ ...copy, machines: 'all' }) }),
      { shared: 'all', existing: encodedBytes({ ...copy, machines: 'all' }), usage: 1 },
    ],
    [
      'a copy without a machine list counts as all',
      reply({ 'cap.mcp.docs': stamp(copy) }),
      { shared: 'all', existing: encodedBytes(copy), usage: 1 },
    ],
    [
      'a copy for one machine',
      reply({ 'cap.mcp.docs': stamp({ ...copy, machines: [LAPTOP] }) }),
      { shared: [LAPTOP], existing: encodedBytes({ ...copy, machines: [LAPTOP] }), usage: 1 },
    ],
    [
      "a removed server's tombstone is no copy",
      reply({ 'cap.mcp.docs': stamp('none') }),
      { shared: null, existing: 0, usage: 0 },
    ],
    [
      "another server's copy counts in the usage only",
      reply({ 'cap.mcp.files': stamp({ transport: 'stdio', command: 'x' }) }),
      { shared: null, existing: 0, usage: 1 },
    ],
    [
      'a copy whose machines are not ids is no copy',
      reply({ 'cap.mcp.docs': stamp({ ...copy, machines: ['laptop'] }) }),
      { shared: null, existing: 0, usage: 0 },
    ],
  ];
  it.each(rows)('%s', (_what, answer, want) => {
    const read = readMcpShareFleet(answer, docs);
    if (want === null) return expect(read).toBeNull();
    expect(read?.field).toBe('cap.mcp.docs');
    expect([read?.shared, read?.existingBytes, read?.usage.size]).toEqual([
      want.shared,
      want.existing,
      want.usage,
    ]);
    expect(read?.fleet.name).toBe('Home');
  });

  it('reads the field under another prefix when given one', () => {
    const read = readMcpShareFleet(reply({ 'cap.x.docs': stamp(copy) }), docs, 'cap.x.');
    expect([read?.field, read?.shared]).toEqual(['cap.x.docs', 'all']);
  });
});

describe('what an MCP share offers and sends', () => {
  const servers: [string, ExtensionServer, boolean][] = [
    ['http', docs, true],
    ['stdio', files, true],
    ['sse', { name: 'events', transport: 'sse', url: 'https://e.example/sse' }, true],
    ['unknown transport', { name: 'odd', transport: 'unknown' }, false],
    ['a configuration error', { ...files, error: 'command must be a text' }, false],
    ['a name with a dot', { ...files, name: 'a.b' }, false],
    ["the daemon's own", { ...files, name: 'tarvo' }, false],
  ];
  it.each(servers)('%s', (_what, server, offered) => {
    expect(mcpShareable(server)).toBe(offered);
  });

  it('shows what the server runs and which names hold secrets', () => {
    expect([mcpRuns(files), mcpRuns(docs)]).toEqual([
      'npx -y files-mcp',
      'https://docs.example/mcp',
    ]);
    expect([mcpSecretNames(files), mcpSecretNames(docs)]).toEqual([
      ['FILES_ROOT'],
      ['Authorization', 'X-Api-Key'],
    ]);
  });

  it('sends as plain only names the server still has; a new name stays secret', () => {
    const marked = new Set(['X-Api-Key', 'Gone']);
    expect(plainToSend(docs, marked)).toEqual(['X-Api-Key']);
    const grown = { ...docs, header_names: [...docs.header_names!, 'X-New'] };
    expect(plainToSend(grown, marked)).toEqual(['X-Api-Key']);
  });

  it('lists approval for stdio and secret values on the other machines, nothing here', () => {
    const members = [
      { machineId: DESK, name: 'desk' },
      { machineId: LAPTOP, name: 'laptop' },
    ];
    const texts = (server: ExtensionServer, secrets: number) =>
      mcpNextSteps(server, secrets, 'all', members, DESK).map((r) => [r.name, r.text, r.muted]);
    expect(texts(files, 1)).toEqual([
      ['desk', 'Nothing to do: it uses its own copy.', true],
      ['laptop', 'Waits for your approval and its secret values there', false],
    ]);
    expect(texts(docs, 2)[1]?.[1]).toBe('Waits for its secret values there');
    expect(texts({ ...docs, header_names: [] }, 0)).toEqual([]);
  });

  it.each<[string, MemberAsk | undefined, string | null]>([
    [
      'an approval lacking a key',
      { approve: true, keys: ['FILES_ROOT'] },
      'Waits for your approval and FILES_ROOT there',
    ],
    ['a key alone', { keys: ['FILES_ROOT'] }, 'Needs FILES_ROOT there'],
    ['a missing program', { program: 'npx' }, 'Needs npx installed there'],
    ['settled there', null, null],
    ['a report not caught up', 'pending', 'Waits for your approval and its secret values there'],
    ['no report judged', undefined, 'Waits for your approval and its secret values there'],
  ])('follows a current report: %s', (_what, ask, text) => {
    const members = [
      { machineId: DESK, name: 'desk' },
      { machineId: LAPTOP, name: 'laptop' },
    ];
    const rows = mcpNextSteps(files, 1, 'all', members, DESK, (id) =>
      id === LAPTOP ? ask : undefined,
    );
    expect(rows.find((r) => r.name === 'laptop')?.text ?? null).toBe(text);
  });
});
