import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { HeldRequester, MachineAccess } from '../../machines/access';
import { MOVED_LINE } from '../../keepass/typing';
import { MISMATCH_LINE } from './grantConfirm';
import { useSecretSupply, withSupplyRows } from './useSecretSupply';

const SECRET = 'typed-secret-77';

const card = (entry = 'Mail account') => ({
  request_id: 'call-1',
  plugin: 'terminal',
  tool: 'terminal_type_secret',
  arguments: {},
  command_line: `Claude wants to type the password of KeePass entry ${entry} into shell when it shows any password prompt, read from the KeePass database on another machine`,
  fields: [
    { label: 'Entry', value: 'Mail account' },
    { label: 'Field', value: 'password' },
    { label: 'Pane', value: 'shell' },
    { label: 'Prompt', value: 'any password prompt' },
  ],
  decisions: ['allow_once' as const, 'deny' as const],
  reason: '',
  workspace_id: 'w1',
  workspace_name: 'Demo',
  provider: 'claude',
  target_pane: 'p1',
  secret_supply: { source: 'keepass' as const, entry: 'Mail account', field: 'password' },
});

/** Machine B serves "Team.kdbx" unlocked; `serving` says which machine answers with a copy. */
function machines(serving: { id: string }) {
  const reveals: unknown[] = [];
  const holder = (id: string): HeldRequester => ({
    machineId: id,
    live: false,
    request: async (_type, params) => {
      reveals.push({ id, params });
      return { value: SECRET, purpose: 'type' };
    },
    onEvent: () => () => {},
    release: () => {},
  });
  const access: MachineAccess = {
    machines: [
      { id: 'a', name: 'A', isLocal: true },
      { id: 'b', name: 'B' },
      { id: 'c', name: 'C' },
    ],
    activeId: 'a',
    ask: async (id) =>
      id === serving.id
        ? { file: 'Team.kdbx', state: 'unlocked', type_reveal: true }
        : { state: 'none' },
    requestFor: holder,
  };
  return { access, reveals };
}

describe('useSecretSupply', () => {
  it('holds a card whose words do not match what it would read', async () => {
    const { access } = machines({ id: 'b' });
    const { result } = renderHook(() =>
      useSecretSupply({ request: card('Bank'), access, api: null, paneId: 'p1', thisMachine: 'A' }),
    );
    await waitFor(() => expect(result.current.source?.kind).toBe('unlocked'));
    expect(result.current.hold).toBe(MISMATCH_LINE);
  });

  it('a source that moved between show and Allow reads nothing and says so', async () => {
    const serving = { id: 'b' };
    const { access, reveals } = machines(serving);
    const answers: unknown[] = [];
    const api = { callRespond: async (...args: unknown[]) => void answers.push(args) };
    const { result } = renderHook(() =>
      useSecretSupply({ request: card(), access, api, paneId: 'p1', thisMachine: 'A' }),
    );
    await waitFor(() => expect(result.current.hold).toBeNull());
    expect(result.current.rows).toEqual([
      { label: 'From', value: 'Team.kdbx on B' },
      { label: 'Entry', value: 'Mail account' },
      { label: 'Field', value: 'password' },
    ]);
    serving.id = 'c';
    await act(async () => {
      await expect(result.current.allow()).rejects.toThrow(MOVED_LINE);
    });
    expect(reveals).toEqual([]);
    expect(answers).toEqual([]);
    // The rows now say where a new Allow would read from.
    expect(result.current.rows[0]).toEqual({ label: 'From', value: 'Team.kdbx on C' });
  });

  it('allows with the value read on the serving machine and its served_by, keeping the value nowhere', async () => {
    const { access, reveals } = machines({ id: 'b' });
    const answers: unknown[] = [];
    const api = { callRespond: async (...args: unknown[]) => void answers.push(args) };
    const { result } = renderHook(() =>
      useSecretSupply({ request: card(), access, api, paneId: 'p1', thisMachine: 'A' }),
    );
    await waitFor(() => expect(result.current.hold).toBeNull());
    await act(async () => {
      await result.current.allow();
    });
    expect(reveals).toEqual([
      {
        id: 'b',
        params: {
          entry: 'Mail account',
          field: 'password',
          purpose: 'type',
          for_machine: 'A',
          for_request: 'call-1',
        },
      },
    ]);
    expect(answers).toEqual([
      [
        'p1',
        'call-1',
        'allow_once',
        { supply: { secret: SECRET, served_by: { machine_id: 'b', name: 'B' } } },
      ],
    ]);
    expect(JSON.stringify(result.current)).not.toContain(SECRET);
  });
});

describe('withSupplyRows', () => {
  const rows = [
    { label: 'From', value: 'Team.kdbx on B' },
    { label: 'Entry', value: 'Mail account' },
    { label: 'Field', value: 'password' },
  ];
  const f = (...labels: string[]) => labels.map((label) => ({ label, value: label.toLowerCase() }));
  it.each([
    [
      'after Source',
      f('Pane', 'Source', 'Entry', 'Field', 'Prompt'),
      ['Pane', 'Source', 'From', 'Entry', 'Field', 'Prompt'],
    ],
    [
      'where Entry stood without a Source',
      f('Pane', 'Entry', 'Field', 'Prompt'),
      ['Pane', 'From', 'Entry', 'Field', 'Prompt'],
    ],
    [
      'at the end when the plugin wrote neither',
      f('Pane', 'Prompt'),
      ['Pane', 'Prompt', 'From', 'Entry', 'Field'],
    ],
  ])('places the rows %s', (_name, fields, labels) => {
    const out = withSupplyRows(fields, rows);
    expect(out.map((r) => r.label)).toEqual(labels);
    expect(out.filter((r) => r.label === 'Entry')).toEqual([
      { label: 'Entry', value: 'Mail account' },
    ]);
  });
});
