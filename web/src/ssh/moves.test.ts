import { describe, expect, it } from 'vitest';
import type { ControlRequester } from '../core/controlRequester';
import { MalformedReplyError } from '../core/malformedReply';
import {
  compareCopies,
  conflictOptions,
  dependentsSentence,
  fetchTransferPlan,
  moveInputs,
  storedSecrets,
  validateTransferPlan,
} from './moves';
import { hostDetail } from './testkit';

describe('validateTransferPlan', () => {
  it.each([
    ['differs missing', {}],
    ['differs not boolean', { differs: 'no' }],
    ['a bad mine', { differs: true, mine: { name: 'web' } }],
    ['a check that is not an object', { differs: true, share: 'ok' }],
    ['a refusal of the wrong type', { differs: true, import: { refusal: 1 } }],
  ])('fails on %s', (_label, raw) => {
    expect(validateTransferPlan(raw)).toBeNull();
  });

  it('reads both copies and drops empty check texts', () => {
    const plan = validateTransferPlan({
      differs: false,
      mine: hostDetail(),
      team: hostDetail({ source: 'shared' }),
      share: { missing_jump: '', refusal: 'locked' },
      import: {},
    });
    expect(plan?.team?.source).toBe('shared');
    expect(plan?.share).toEqual({ refusal: 'locked' });
    expect(plan?.import).toEqual({});
  });

  it('fetchTransferPlan sends the name and names the request when garbled', async () => {
    const calls: unknown[] = [];
    const request: ControlRequester = (type, params) => {
      calls.push([type, params]);
      return Promise.resolve({ differs: 'x' });
    };
    await expect(fetchTransferPlan(request, 'web')).rejects.toThrow(
      new MalformedReplyError('ssh.hosts.transfer_plan').message,
    );
    expect(calls).toEqual([['ssh.hosts.transfer_plan', { name: 'web' }]]);
  });
});

describe('storedSecrets and compareCopies', () => {
  it.each([
    [{}, []],
    [{ secret_set: true }, ['password']],
    [{ secret_set: true, auth: 'key' as const }, ['passphrase']],
    [
      { secret_set: true, sudo_secret_set: true, run_as_secret_set: true },
      ['password', 'sudo password', 'run as password'],
    ],
  ])('%j stores %j', (over, words) => {
    expect(storedSecrets(hostDetail(over))).toEqual(words);
  });

  it('words each field the same way for both copies and marks the differences', () => {
    const mine = hostDetail({ port: 22, notes: '  first line \nsecond', tags: ['a', 'b'] });
    const team = hostDetail({ user: '', port: 2200, confirm: true, secret_set: true });
    const rows = Object.fromEntries(compareCopies(mine, team).map((r) => [r.label, r]));
    expect(rows.Address).toEqual({
      label: 'Address',
      mine: 'ada@web.example',
      team: 'web.example:2200',
      differs: true,
    });
    expect(rows.Notes).toMatchObject({ mine: 'first line', team: 'none', differs: true });
    expect(rows.Tags).toMatchObject({ mine: 'a, b', team: 'none' });
    expect(rows['Stored secrets']).toMatchObject({ mine: 'none', team: 'password' });
    expect(rows['Asks before running']).toMatchObject({ mine: 'no', team: 'yes' });
    expect(rows['Jump host']).toMatchObject({ mine: 'none', team: 'none', differs: false });
    expect(Object.keys(rows)).toHaveLength(14);
  });
});

describe('dependentsSentence', () => {
  it.each([
    [[], ''],
    [
      [{ name: 'db', via: 'jump_host' as const }],
      " db uses it, and will reach the team's machine too.",
    ],
    [
      [
        { name: 'db', via: 'jump_host' as const },
        { name: 'db', via: 'credentials_from' as const },
        { name: 'api', via: 'credentials_from' as const },
      ],
      " db, api use it, and will reach the team's machine too.",
    ],
  ])('%j', (dependents, sentence) => {
    expect(dependentsSentence(hostDetail({ dependents }))).toBe(sentence);
  });
});

describe('conflictOptions', () => {
  it('lists the two replaces then the three that keep both, with default names', () => {
    const options = conflictOptions({ differs: true }, 'web');
    expect(options.map((o) => [o.id, o.command, o.resolve, o.defaultName])).toEqual([
      ['share_replace', 'share', 'replace', undefined],
      ['import_replace', 'import', 'replace', undefined],
      ['import_rename_mine', 'import', 'rename_mine', 'web-old'],
      ['import_copy_as', 'import', 'copy_as', 'web-team'],
      ['share_copy_as', 'share', 'copy_as', 'web-mine'],
    ]);
    expect(options.every((o) => o.disabledReason === undefined)).toBe(true);
    expect(options[2]?.hint).toBe(
      "Yours keeps working under the new name, and the team's copy takes web.",
    );
  });

  it.each([
    [{}, "Your host takes the team's address, settings and stored secrets."],
    [
      { secret_set: true },
      "Your host takes the team's address, settings and stored secrets. Your stored password is replaced.",
    ],
    [
      {
        secret_set: true,
        sudo_secret_set: true,
        run_as_secret_set: true,
        dependents: [{ name: 'db', via: 'jump_host' as const }],
      },
      "Your host takes the team's address, settings and stored secrets. Your stored password, sudo password and run as password are replaced. db uses it, and will reach the team's machine too.",
    ],
  ])('the import-replace hint for %j', (over, hint) => {
    const options = conflictOptions({ differs: true, mine: hostDetail(over) }, 'web');
    expect(options[1]?.hint).toBe(hint);
  });

  it('takes each direction its check, and disables replaces when the copies match', () => {
    const options = conflictOptions(
      {
        differs: false,
        share: { refusal: 'The team vault is read-only.' },
        import: { missing_jump: 'gw' },
      },
      'web',
    );
    const byId = Object.fromEntries(options.map((o) => [o.id, o]));
    expect(byId.share_replace?.disabledReason).toBe('The team vault is read-only.');
    expect(byId.share_copy_as?.disabledReason).toBe('The team vault is read-only.');
    expect(byId.import_replace?.disabledReason).toBe('The two copies already match.');
    expect(byId.import_copy_as?.disabledReason).toBeUndefined();
    expect(byId.import_copy_as?.missingJump).toBe('gw');
    expect(byId.share_copy_as?.missingJump).toBeUndefined();
  });
});

describe('moveInputs', () => {
  it.each<
    [
      { resolve: 'replace' | 'copy_as' | 'rename_mine' } | null,
      string,
      string | null,
      Record<string, string>,
    ]
  >([
    [{ resolve: 'replace' }, 'ignored', null, { resolve: 'replace' }],
    [{ resolve: 'copy_as' }, '  web-team ', null, { resolve: 'copy_as', new_name: 'web-team' }],
    [
      { resolve: 'rename_mine' },
      'web-old',
      'gw',
      { resolve: 'rename_mine', new_name: 'web-old', with_jump: 'gw' },
    ],
    [null, '', 'gw', { with_jump: 'gw' }],
    [null, '', null, {}],
  ])('%j %j %j', (option, name, jump, inputs) => {
    expect(moveInputs(option, name, jump)).toEqual(inputs);
  });
});
