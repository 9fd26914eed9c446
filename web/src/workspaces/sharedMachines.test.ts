import { describe, expect, it, vi } from 'vitest';
import type { MemberState } from './carrier';
import {
  deleteWarning,
  inactiveMarks,
  memberStateWords,
  pickChangesNothing,
  startOnPlan,
  writeStartOn,
  type StartOnMember,
} from './sharedMachines';

const MA = `m_${'a'.repeat(32)}`;
const MB = `m_${'b'.repeat(32)}`;
const P = `p_${'1'.repeat(32)}`;
const yes = () => Promise.resolve({});

describe('memberStateWords', () => {
  it.each<[MemberState | undefined, boolean, string]>([
    [undefined, true, 'Checking...'],
    [undefined, false, 'B is behind: not connected'],
    [{ state: 'in_sync' }, true, 'In sync'],
    [{ state: 'too_old' }, true, 'Update B to use this'],
    [{ state: 'behind', reason: 'not_connected' }, true, 'B is behind: not connected'],
    [
      { state: 'behind', reason: 'lacks_scope', scope: 'machine' },
      true,
      'B is behind: needs the machine scope on B',
    ],
    [
      { state: 'behind', reason: 'refused', message: 'disk full' },
      true,
      'B is behind: refused: disk full',
    ],
    [
      { state: 'behind', reason: 'unverified' },
      true,
      'Some settings could not be compared from this device',
    ],
    [{ state: 'behind', reason: 'moved' }, true, 'Checking...'],
  ])('%j (connected %s) reads %j', (state, connected, words) => {
    expect(memberStateWords(state, 'B', connected)).toBe(words);
  });
});

it.each([
  [0, 'It has no sessions left. This cannot be undone.'],
  [1, 'Its 1 session ends and its panes close. This cannot be undone.'],
  [3, 'Its 3 sessions end and their panes close. This cannot be undone.'],
])('deleteWarning(%d)', (count, words) => {
  expect(deleteWarning(count)).toBe(words);
});

describe('inactiveMarks', () => {
  const binding = { host: 'prod', source: 'vault', target: 'root@10.0.0.1' };
  const marks = inactiveMarks([
    {
      machineName: 'A',
      fields: {
        'tool_access.ssh': { active: null, value: 'off' },
        'approval.ssh.run': { active: false, reason: 'not_allowed_here' },
        'grant.host.k1': { active: false, reason: 'no_matching_host', value: binding },
      },
    },
    {
      machineName: 'B',
      fields: {
        'tool_access.ssh': { active: true },
        'approval.ssh.run': { active: false, reason: 'something_new' },
        'grant.host.k2': { active: false, reason: 'over_cap', value: { ...binding, route: 'x' } },
      },
    },
    { machineName: 'C', fields: 'not a record' },
  ]);
  it.each([
    ['tool_access.ssh', undefined],
    ['approval.ssh.run', 'not allowed on A, not applied on B yet'],
    ['claude.servers.github', undefined],
  ])('field %s reads %j', (field, words) => {
    expect(marks.field(field)).toBe(words);
  });
  it('marks a grant by its binding, whatever its route', () => {
    expect(marks.grant('host', binding)).toBe('no matching host on A, over the limit on B');
    expect(marks.grant('login', binding)).toBeUndefined();
    expect(marks.grant('host', { ...binding, target: 'other' })).toBeUndefined();
  });
});

const member = (over: Partial<StartOnMember>): StartOnMember => ({
  machineName: 'A',
  workspaceId: 'w_a',
  daemonId: MA,
  fixed: undefined,
  live: true,
  knows: true,
  canEdit: true,
  request: yes,
  ...over,
});

describe('Start sessions on: the plan', () => {
  it.each<[string, StartOnMember[], string]>([
    [
      'every live copy names A',
      [member({ fixed: MA }), member({ machineName: 'B', daemonId: MB, fixed: MA })],
      MA,
    ],
    [
      'one live copy names A, the other nothing',
      [member({ fixed: MA }), member({ machineName: 'B', daemonId: MB })],
      '',
    ],
    [
      'the offline copy is not counted while one is live',
      [member({ fixed: MB }), member({ machineName: 'B', daemonId: MB, live: false })],
      MB,
    ],
    [
      'a copy that lacks the field is not counted',
      [member({ fixed: MA }), member({ machineName: 'B', daemonId: MB, knows: false })],
      MA,
    ],
    [
      'with none live, every copy that knows is counted',
      [member({ fixed: MA, live: false }), member({ machineName: 'B', daemonId: MB, live: false })],
      '',
    ],
  ])('%s', (_, members, value) => {
    expect(startOnPlan(members).value).toBe(value);
  });

  it('offers the members by name and a recorded machine outside the workspace', () => {
    const other = `m_${'c'.repeat(32)}`;
    const plan = startOnPlan([
      member({ fixed: other }),
      member({ machineName: 'B', daemonId: undefined, fixed: other }),
    ]);
    expect(plan.options).toEqual([
      { value: '', label: 'Tarvo picks' },
      { value: MA, label: 'A' },
      { value: other, label: 'A machine not in this workspace' },
    ]);
  });

  it('still writes the tombstone while a counted copy names a machine', () => {
    const plan = startOnPlan([member({ fixed: MA }), member({ machineName: 'B', daemonId: MB })]);
    expect(plan.value).toBe('');
    expect(pickChangesNothing(plan, '', null)).toBe(false);
    const settled = startOnPlan([member({}), member({ machineName: 'B', daemonId: MB })]);
    expect(pickChangesNothing(settled, '', null)).toBe(true);
    expect(pickChangesNothing(settled, '', MA)).toBe(false);
    expect(pickChangesNothing(settled, MA, null)).toBe(false);
    expect(pickChangesNothing(settled, MA, MA)).toBe(true);
  });

  it.each<[string, StartOnMember[], string | null, string[]]>([
    [
      'below 0.537.0 everywhere: the update phrase names the first writable member',
      [
        member({ knows: false, canEdit: false, denial: 'no scope' }),
        member({ machineName: 'B', knows: false }),
      ],
      'Update B to use this',
      [],
    ],
    [
      'nobody writable: the first denial',
      [member({ canEdit: false, denial: 'Needs the workspace scope.' })],
      'Needs the workspace scope.',
      [],
    ],
    [
      'nobody connected',
      [member({ canEdit: false, request: null, live: false })],
      'No machine of this workspace is connected.',
      [],
    ],
    [
      'the targets keep the field, in order',
      [member({ knows: false }), member({ machineName: 'B' }), member({ machineName: 'C' })],
      null,
      ['B', 'C'],
    ],
  ])('%s', (_, members, blocked, targets) => {
    const plan = startOnPlan(members);
    expect(plan.blocked).toBe(blocked);
    expect(plan.targets.map((t) => t.machineName)).toEqual(targets);
    if (blocked !== null) expect(plan.hint).toBe(blocked);
  });
});

describe('Start sessions on: the write', () => {
  const setFor = (answers: unknown[], stored = 0) => {
    const sent: { type: string; params: Record<string, unknown> | undefined }[] = [];
    const request = vi.fn((type: string, params?: Record<string, unknown>) => {
      sent.push({ type, params });
      if (type === 'workspace.project.get')
        return Promise.resolve({
          project: { fields: { fixed_machine: { value: MB, updated_at: stored } } },
        });
      const next = answers.shift();
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    });
    return { request, sent };
  };
  const stampOf = (s: { params?: Record<string, unknown> }) =>
    (s.params as { project: { fields: { fixed_machine: unknown } } }).project.fields.fixed_machine;

  it.each<[string, number, number, number]>([
    ['retried one above a stored stamp ahead of now', 1000, 5000, 5001],
    ['retried at now when the stored stamp is older', 1000, 10, 1000],
  ])('a lost write is %s', async (_, now, stored, retriedAt) => {
    const { request, sent } = setFor(
      [{ accepted: { fixed_machine: false } }, { accepted: { fixed_machine: true } }],
      stored,
    );
    const words = await writeStartOn([member({ request })], P, MA, () => now);
    expect(words).toBeNull();
    expect(sent.map((s) => s.type)).toEqual([
      'workspace.project.set',
      'workspace.project.get',
      'workspace.project.set',
    ]);
    expect(stampOf(sent[0]!)).toEqual({ value: MA, updated_at: now });
    expect(stampOf(sent[2]!)).toEqual({ value: MA, updated_at: retriedAt });
  });

  it('losing twice says the machine holds a newer choice', async () => {
    const { request } = setFor(
      [{ accepted: { fixed_machine: false } }, { accepted: { fixed_machine: false } }],
      9,
    );
    expect(await writeStartOn([member({ request })], P, '', () => 1)).toBe(
      'A holds a newer choice from another device; try again.',
    );
  });

  it('a refusal hands the write to the next target; every refusal shows the last', async () => {
    const a = setFor([new Error('busy')]);
    const b = setFor([{ accepted: { fixed_machine: true } }]);
    expect(
      await writeStartOn(
        [member({ request: a.request }), member({ machineName: 'B', request: b.request })],
        P,
        '',
        () => 7,
      ),
    ).toBeNull();
    expect(stampOf(b.sent[0]!)).toEqual({ value: null, updated_at: 7 });
    const c = setFor([new Error('first')]);
    const d = setFor([new Error('')]);
    expect(
      await writeStartOn(
        [member({ request: c.request }), member({ request: d.request })],
        P,
        MA,
        () => 1,
      ),
    ).toBe('The machine refused the change.');
  });
});
