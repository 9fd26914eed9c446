import { act, render, screen } from '@testing-library/react';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import type { MachineRequests } from '../machines/pool';
import { CONTROL_UNAVAILABLE } from '../core/types/connection';
import {
  extensionsAcross,
  machineConnectionKey,
  mergedExtensionsState,
  mergeExtensionLists,
  useAcrossLists,
  type AcrossEntry,
  type AcrossList,
  type AcrossLists,
} from './across';
import { parseExtensionsList, type ExtensionsList } from './extensions';

const hello = (scopes?: string[]): DaemonInfo =>
  ({ machineId: 'm', ...(scopes ? { scopes } : {}) }) as unknown as DaemonInfo;
const requests = (): MachineRequests => ({
  machineId: 'x',
  request: () => Promise.reject(new Error('unused')),
  probe: () => Promise.reject(new Error('unused')),
  fire: () => {},
});
const entry = (id: string, more: Partial<AcrossEntry> = {}): AcrossEntry => ({
  id,
  name: id.toUpperCase(),
  conn: 'connected',
  daemon: hello(),
  requests: requests(),
  lastConnectedAt: 1,
  ...more,
});
const list = (servers: string[], more: Record<string, unknown> = {}): ExtensionsList =>
  parseExtensionsList({
    scopes: [
      {
        scope: 'user',
        root: '/home/a/.claude',
        mcp: servers.map((name) => ({ name, transport: 'stdio' })),
        ...more,
      },
    ],
  })!;
const lists = (rows: Record<string, AcrossList<ExtensionsList>>): AcrossLists<ExtensionsList> =>
  Object.assign(Object.create(null), rows) as AcrossLists<ExtensionsList>;
const mcpKey = (name: string) => JSON.stringify(['claude', 'mcp', 'user', name]);

describe('entries across machines', () => {
  it.each([
    [
      'present on both',
      [entry('a'), entry('b')],
      { a: ['x'], b: ['x'] },
      'x',
      'present present',
      'on all 2 machines',
      '2 machines',
    ],
    [
      'absent on one',
      [entry('a'), entry('b')],
      { a: ['x'], b: [] },
      'x',
      'present absent',
      'on 1 of 2 machines',
      '1 of 2 machines',
    ],
    [
      'stale on a dropped machine',
      [entry('a'), entry('b', { conn: 'disconnected' })],
      { a: ['x'], b: ['x'] },
      'x',
      'present stale',
      'on A',
      '1 of 2 machines',
    ],
    [
      'a failed read',
      [entry('a'), entry('b')],
      { a: ['x'] },
      'x',
      'present failed',
      'on A',
      '1 of 2 machines',
    ],
    [
      'a "__proto__" server',
      [entry('a')],
      { a: ['__proto__'] },
      '__proto__',
      'present',
      'on A',
      '1 machine',
    ],
  ] as const)('%s', (_, entries, named, name, states, word, count) => {
    const servers = named as Readonly<Record<string, readonly string[]>>;
    const held = lists(
      Object.fromEntries(
        entries.map((e) => [
          e.id,
          Object.hasOwn(servers, e.id)
            ? { state: 'ready' as const, value: list([...servers[e.id]!]) }
            : { state: 'failed' as const, error: 'timed out' },
        ]),
      ),
    );
    const row = extensionsAcross(entries, held).rowFor(mcpKey(name));
    expect(row?.cells.map((c) => c.state).join(' ')).toBe(states);
    expect([row?.word, row?.count]).toEqual([word, count]);
    if (states.includes('failed'))
      expect(row?.cells[1]?.word).toBe('B could not be read: timed out');
  });

  it('a Codex server needs the machine scope there, and says so first', () => {
    const codex = (names: string[]) =>
      list([], {
        codex: {
          agents_md: { path: '/a', present: true },
          mcp: names.map((name) => ({ name, transport: 'stdio' })),
        },
      });
    const entries = [entry('a'), entry('b', { daemon: hello(['view', 'workspace']) })];
    const row = extensionsAcross(
      entries,
      lists({
        a: { state: 'ready', value: codex(['s']) },
        b: { state: 'ready', value: codex(['s']) },
      }),
    ).rowFor(JSON.stringify(['codex', 'mcp', 'user', 's']));
    expect(row?.cells.map((c) => [c.state, c.dot])).toEqual([
      ['present', 'ok'],
      ['no-scope', 'attention'],
    ]);
    expect([row?.state, row?.word]).toEqual(['attention', 'needs the machine scope on B']);
  });

  it('merges entries by name but keeps hooks, settings and the Codex home from the picked machine', () => {
    const picked = list(['x'], {
      hooks: { Stop: [{ command: 'mine' }] },
      codex: {
        agents_md: { path: '/a/AGENTS.md', present: true },
        root: '/a/.codex',
        skills: [{ name: 'p' }],
      },
    });
    const other = list(['x', 'y'], {
      hooks: { Stop: [{ command: 'theirs' }] },
      settings: { status_line: true, keys: [] },
      codex: {
        agents_md: { path: '/b/AGENTS.md', present: true },
        root: '/b/.codex',
        skills: [{ name: 'q' }],
      },
    });
    const merged = mergeExtensionLists(picked, [other])!.scopes[0]!;
    expect(merged.mcp.map((s) => s.name)).toEqual(['x', 'y']);
    expect(merged.hooks?.Stop?.[0]?.command).toBe('mine');
    expect(merged.settings).toBeUndefined();
    expect(merged.codex?.agentsMd.path).toBe('/a/AGENTS.md');
    expect(merged.codex?.skills?.map((s) => s.name)).toEqual(['p', 'q']);
    const none = mergeExtensionLists(undefined, [other])!.scopes[0]!;
    expect([none.codex?.agentsMd, none.hooks, none.root]).toEqual([
      { path: '', present: false },
      undefined,
      '',
    ]);
  });

  it.each([
    [
      'one answered',
      { a: { state: 'ready', value: list([]) }, b: { state: 'failed', error: 'x' } },
      'ready',
    ],
    ['the only machine failed', { a: { state: 'failed', error: 'boom' } }, 'failed'],
    [
      'one failed while another reads',
      { a: { state: 'failed', error: 'x' }, b: { state: 'loading' } },
      'loading',
    ],
    [
      'unsupported and refused',
      { a: { state: 'unsupported' }, b: { state: 'refused' } },
      'unsupported',
    ],
  ] as const)('the merged state with %s', (_, held, status) => {
    const state = mergedExtensionsState([entry('a'), entry('b')], lists(held as never));
    expect(state.status).toBe(status);
    if (state.status === 'failed')
      expect(state.failures).toEqual([{ machineId: 'a', machineName: 'A', error: 'boom' }]);
  });

  it('gives each hello of a machine its own cache key', () => {
    const first = hello();
    const second = hello();
    expect(machineConnectionKey('q', first)).toBe('machine:q');
    expect(machineConnectionKey('q', second)).toBe('machine:q:1');
    expect(machineConnectionKey('q', first)).toBe('machine:q');
  });
});

describe('reading every machine', () => {
  function Probe(props: {
    entries: AcrossEntry[];
    read: (e: AcrossEntry) => Promise<string>;
    revision?: number;
  }) {
    const held = useAcrossLists(props.entries, props.read, props.revision ?? 0);
    return (
      <ul>
        {props.entries.map((e) => (
          <li key={e.id} data-testid={e.id}>
            {`${held[e.id]?.state ?? 'none'}:${held[e.id]?.value ?? '-'}`}
          </li>
        ))}
      </ul>
    );
  }
  const flush = () => act(async () => {});

  it('a hello turning untrusted shows nothing of its list in that very render', async () => {
    const a = entry('a');
    const view = render(<Probe entries={[a]} read={async () => 'list'} />);
    await flush();
    expect(screen.getByTestId('a').textContent).toBe('ready:list');
    view.rerender(
      <Probe entries={[{ ...a, daemon: null, lastConnectedAt: null }]} read={async () => 'list'} />,
    );
    expect(screen.getByTestId('a').textContent).toBe('idle:-');
  });

  it('a failed read keeps the list under the same hello and nothing under a new one', async () => {
    const a = entry('a');
    let fail = false;
    const read = async () => {
      if (fail) throw new ControlError('internal', 'went away');
      return 'list';
    };
    const view = render(<Probe entries={[a]} read={read} />);
    await flush();
    fail = true;
    view.rerender(<Probe entries={[a]} read={read} revision={1} />);
    await flush();
    expect(screen.getByTestId('a').textContent).toBe('failed:list');
    view.rerender(<Probe entries={[{ ...a, daemon: hello() }]} read={read} revision={1} />);
    await flush();
    expect(screen.getByTestId('a').textContent).toBe('failed:-');
  });

  it('sorts refusals: unknown request, refused before sending, anything else', async () => {
    const errors: Record<string, Error> = {
      a: new ControlError('bad_request', 'unknown request type extensions.list'),
      b: new Error(CONTROL_UNAVAILABLE),
      c: new Error('extensions.list answered something else'),
    };
    const entries = ['a', 'b', 'c'].map((id) => entry(id));
    render(<Probe entries={entries} read={(e) => Promise.reject(errors[e.id]!)} />);
    await flush();
    expect(['a', 'b', 'c'].map((id) => screen.getByTestId(id).textContent)).toEqual([
      'unsupported:-',
      'refused:-',
      'failed:-',
    ]);
  });
});
