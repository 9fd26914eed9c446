import { describe, expect, it } from 'vitest';
import type { MachineState } from '../../../core/types/machineState';
import type { CliVersions } from '../../../settings/cliVersions';
import {
  cliLatestNote,
  defaultPick,
  loginsSummary,
  providersAcross,
  type ProviderMachineEntry,
} from './providersAcross';

type Auth = { signed_in?: boolean; account?: string } | undefined;

function claude(auth: Auth, missing = false): Record<string, unknown> {
  return {
    models: [{ value: 'opus', label: 'Opus' }],
    permission_modes: [{ value: 'manual', label: 'Manual' }],
    command: { missing },
    ...(auth !== undefined ? { auth } : {}),
  };
}

function machine(
  id: string,
  catalog: Record<string, unknown> | undefined,
  extra: Partial<ProviderMachineEntry> & { tree?: Partial<MachineState> } = {},
): ProviderMachineEntry {
  const { tree, ...rest } = extra;
  return {
    id,
    name: id,
    conn: 'connected',
    lastConnectedAt: 1,
    state: {
      workspaces: [],
      ...(catalog !== undefined ? { catalog } : {}),
      ...tree,
    } as MachineState,
    providerUpdate: null,
    ...rest,
  };
}

const NONE: CliVersions = {};
const signed = (account: string) => ({ claude: claude({ signed_in: true, account }) });

describe('providersAcross', () => {
  it.each([
    {
      name: 'two on one account and a third on another: the third is marked',
      accounts: ['a***@x.com', 'a***@x.com', 'b***@x.com'],
      marked: [false, false, true],
    },
    {
      name: 'one machine on each account: a tie marks nothing',
      accounts: ['a***@x.com', 'b***@x.com'],
      marked: [false, false],
    },
    {
      name: 'two on each of two accounts: no strict majority',
      accounts: ['a***@x.com', 'b***@x.com', 'a***@x.com', 'b***@x.com'],
      marked: [false, false, false, false],
    },
  ])('other account: $name', ({ accounts, marked }) => {
    const entries = accounts.map((a, i) => machine(`m${i}`, signed(a)));
    const [row] = providersAcross(entries, NONE).rows;
    expect(row!.cells.map((c) => c.otherAccount)).toEqual(marked);
  });

  it.each([
    {
      name: 'one signed-out cell drops the machine tail',
      entries: [machine('home', { claude: claude({ signed_in: false }) })],
      word: 'signed out',
      state: 'attention',
    },
    {
      name: 'three cells, one missing on home',
      entries: [
        machine('office', signed('a')),
        machine('home', { claude: claude(undefined, true) }),
        machine('lab', signed('a')),
      ],
      word: 'not found on home',
      state: 'attention',
    },
    {
      name: 'missing before signed out',
      entries: [
        machine('office', { claude: claude({ signed_in: false }) }),
        machine('home', { claude: claude(undefined, true) }),
      ],
      word: 'not found on home',
      state: 'attention',
    },
    {
      name: 'every live cell signed in',
      entries: [machine('office', signed('a')), machine('home', signed('a'))],
      word: 'signed in on 2 machines',
      state: 'ok',
    },
    {
      name: 'one live cell of two, the other dropped',
      entries: [
        machine('office', signed('a')),
        machine('home', { claude: claude({}) }, { conn: 'disconnected' }),
      ],
      word: 'signed in on office',
      state: 'ok',
    },
    {
      name: 'an unknown sign-in is installed, never a problem',
      entries: [machine('office', { claude: claude(undefined) })],
      word: 'installed',
      state: 'ok',
    },
    {
      name: 'no live cell',
      entries: [machine('home', signed('a'), { conn: 'disconnected' })],
      word: 'not connected',
      state: 'off',
    },
  ])('row word: $name', ({ entries, word, state }) => {
    const [row] = providersAcross(entries, NONE).rows;
    expect(row!.word).toBe(word);
    expect(row!.state).toBe(state);
  });

  it('with no catalog anywhere falls back to claude with a cell per reached machine', () => {
    const view = providersAcross(
      [
        machine('home', undefined),
        machine('office', undefined, { conn: 'disconnected' }),
        machine('new', undefined, { conn: 'disconnected', lastConnectedAt: null }),
      ],
      NONE,
    );
    expect(view.rows.map((r) => r.vendor)).toEqual(['claude']);
    expect(view.rows[0]!.cells.map((c) => [c.machineName, c.dot])).toEqual([
      ['home', 'ok'],
      ['office', 'off'],
    ]);
    expect(view.notConnected).toBe(1);
  });

  it('orders vendors as first met with claude first in each catalog, ignoring a bad key', () => {
    const view = providersAcross(
      [
        machine('a', { codex: claude(undefined), claude: claude(undefined), 'bad key': {} }),
        machine('b', { gemini: claude(undefined) }),
      ],
      NONE,
    );
    expect(view.rows.map((r) => r.vendor)).toEqual(['claude', 'codex', 'gemini']);
  });

  it('a dropped machine keeps its cell with dot off', () => {
    const view = providersAcross(
      [machine('home', signed('a')), machine('office', signed('a'), { conn: 'disconnected' })],
      NONE,
    );
    expect(view.rows[0]!.cells.map((c) => [c.machineName, c.reach, c.dot])).toEqual([
      ['home', 'live', 'ok'],
      ['office', 'stale', 'off'],
    ]);
  });

  it('takes a version this device saw only for a machine of the same name', () => {
    const stored: CliVersions = { claude: { version: '2.0.9', machineName: 'office', seenAt: 5 } };
    const view = providersAcross(
      [machine('home', signed('a')), machine('office', signed('a'))],
      stored,
    );
    expect(view.rows[0]!.cells.map((c) => c.version)).toEqual([undefined, '2.0.9']);
  });

  it('prefers the tree: pane versions, then the measured versions over them', () => {
    const tree: Partial<MachineState> = {
      cli_versions: { claude: '2.1.3' },
      cli_latest: { claude: { version: '2.2.0', checked_at: 1 } },
      account: { claude: { plan: 'Max' } },
    };
    const view = providersAcross([machine('home', signed('a'), { tree })], NONE);
    const [row] = view.rows;
    expect(row!.cells[0]).toMatchObject({ version: '2.1.3', latest: 'latest 2.2.0', plan: 'Max' });
    expect(row!.detail).toBe('2.1.3 · latest 2.2.0 · Max · 1 model · 1 permission mode');
  });

  it('says which logins need the person and picks the first of them', () => {
    const view = providersAcross(
      [
        machine('office', signed('a')),
        machine('home', { claude: claude({ signed_in: false }), codex: claude(undefined, true) }),
      ],
      NONE,
    );
    expect(loginsSummary(view)).toBe('2 logins need you: Claude on home, Codex on home');
    expect(defaultPick(view.rows[0]!, 'office')).toBe('home');
    const calm = providersAcross([machine('office', signed('a'))], NONE);
    expect(loginsSummary(calm)).toBeNull();
    expect(defaultPick(calm.rows[0]!, 'nowhere')).toBe('office');
  });
});

describe('cliLatestNote', () => {
  it.each([
    ['2.1.0', '2.2.0', 'latest 2.2.0'],
    ['2.1.0', '2.1.0', 'up to date'],
    ['2.3.0', '2.2.0', undefined],
    [undefined, '2.2.0', undefined],
    ['2.1.0', undefined, undefined],
  ])('installed %s, latest %s', (installed, latest, note) => {
    expect(cliLatestNote(installed, latest)).toBe(note);
  });
});
