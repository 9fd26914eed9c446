import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { FieldStamp } from '../records/stamps';
import { CAP_BUDGET, CAP_BUDGET_OLD } from '../settings/share/capBudget';
import type { FleetWriteResult } from '../workspaces/fleetCarrier';
import {
  approveAllPlan,
  capUpdatedLine,
  capWriteFits,
  capWriteOutcome,
  commandLine,
  filterCapRows,
  fleetCapabilityRows,
  headLineOf,
  machineCapabilityRows,
  machineCapabilitySummary,
  machinesValues,
  orderedMachines,
  statePhrase,
  stopValues,
  tooOldLine,
} from './capRows';
import {
  allFleetCapabilities,
  capMembers,
  fleetCapabilities,
  fleetCapabilityEntries,
  type CapMemberRow,
  type FleetCapabilityEntry,
} from './fleetCaps';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const STDIO = '3'.repeat(64);
const OLD_STDIO = '5'.repeat(64);
const BINDING = '6'.repeat(64);
const SKILL = '1'.repeat(64);

const stamp = (value: unknown, at = 1_000): FieldStamp => ({
  value,
  updated_at: at,
  machine_id: A,
});
const members3 = {
  [`member.${A}`]: stamp({ name: 'A' }),
  [`member.${B}`]: stamp({ name: 'B' }),
  [`member.${C}`]: stamp({ name: 'C' }),
};
const stdio = (machines: unknown = 'all') =>
  stamp({ transport: 'stdio', command: 'npx', args: ['docs server'], secrets: [], machines });
const http = (secrets: string[]) =>
  stamp({ transport: 'http', url: 'https://docs.example/mcp', secrets, machines: 'all' });
const skill = (machines: unknown = 'all') =>
  stamp({ digest: SKILL, size: 2048, files: 3, exec: 1, machines });

const hello = (id: string, version: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version },
  machineId: id,
  scopes: ['view', 'machine'],
});

interface Spec {
  version?: string;
  report?: unknown[];
  online?: boolean;
}

function fleetOf(fields: Record<string, FieldStamp>, specs: Record<'a' | 'b' | 'c', Spec>) {
  const ids = { a: A, b: B, c: C };
  const rows: CapMemberRow[] = (['a', 'b', 'c'] as const).map((k) => {
    const s = specs[k];
    const version = s.version ?? '0.729.0';
    return {
      clientId: k,
      name: k.toUpperCase(),
      hello: s.online === false ? null : hello(ids[k], version),
      version,
      report: s.report,
      treeArrived: s.report !== undefined,
    };
  });
  const record = { fields: { ...members3, ...fields }, from: ['a'] };
  return { record, members: capMembers({ record, rows, trustedIds: ids }) };
}

const mcpEntry = (state: string, extra: Partial<FleetCapabilityEntry> = {}) => ({
  key: 'cap.mcp.docs',
  name: 'docs',
  kind: 'mcp',
  transport: 'stdio',
  state,
  digest: STDIO,
  ...extra,
});

describe('state phrases', () => {
  const cases: [string, Partial<FleetCapabilityEntry>, boolean, string, string][] = [
    ['loaded', {}, false, 'loaded', 'ok'],
    ['needs_approval', {}, false, 'waits for approval', 'warn'],
    ['needs_approval', { missing: ['API_KEY'] }, false, 'waits for approval and API_KEY', 'warn'],
    ['needs_approval', {}, true, 'needs your approval', 'warn'],
    ['needs_approval', { missing: ['API_KEY'] }, true, 'two steps before it loads here', 'warn'],
    [
      'needs_approval',
      { approved_digest: OLD_STDIO },
      true,
      'changed since you approved it',
      'warn',
    ],
    ['content_pending', {}, false, 'copying files', 'warn'],
    ['content_pending', {}, true, 'copying files to B', 'warn'],
    ['missing_secret', { missing: ['A', 'B'] }, false, 'needs A and B', 'warn'],
    [
      'missing_program',
      { program: 'uvx' },
      false,
      "program not found: uvx is not on B's PATH",
      'warn',
    ],
    ['missing_program', {}, false, "program not found: the program is not on B's PATH", 'warn'],
    ['not_targeted', {}, false, 'not for this machine', 'muted'],
    ['own_item', {}, false, 'uses its own docs', 'ok'],
    ['declined', {}, false, 'kept off this machine', 'muted'],
    ['some_new_state', {}, false, 'its daemon cannot use this definition', 'warn'],
  ];
  it.each(cases)('%s %o (own page %s) reads "%s"', (state, extra, own, text, tone) => {
    const [entry] = fleetCapabilityEntries([mcpEntry(state, extra)]);
    expect(entry).toBeDefined();
    expect(statePhrase(entry!, 'B', own)).toMatchObject({ text, tone });
  });
});

describe('command line', () => {
  it.each([
    [{ command: 'npx', args: ['-y', 'docs'] }, 'npx -y docs'],
    [
      { command: 'node', args: ['my server.js', '', 'a"b', 'c\\d'] },
      'node "my server.js" "" "a\\"b" "c\\\\d"',
    ],
  ])('%o reads %s', (shape, want) => {
    const [cap] = fleetCapabilities({ 'cap.mcp.x': stamp({ transport: 'stdio', ...shape }) });
    expect(commandLine(cap!)).toBe(want);
  });
});

describe('Machines page rows', () => {
  it('names a member below 0.669.0 once above the list and never in a row', () => {
    const { record, members } = fleetOf(
      { 'cap.mcp.docs': stdio(), 'cap.skill.review': skill() },
      {
        a: { report: [mcpEntry('loaded')] },
        b: { version: '0.668.0', report: [] },
        c: { report: [] },
      },
    );
    const rows = fleetCapabilityRows(record, members, { 'cap.mcp.docs': STDIO });
    expect(tooOldLine(members)).toBe('Update B to use fleet tools');
    for (const row of rows) expect(row.lines.some((l) => l.text.includes('B'))).toBe(false);
    expect(rows[0]?.lines[0]).toEqual({ text: 'Loaded on A', tone: 'ok' });
  });

  it('reads an http report of the old secret set as not caught up, the new set as current', () => {
    const report = (stored: string[], missing: string[]) => [
      mcpEntry('missing_secret', {
        transport: 'http',
        digest: undefined,
        binding: BINDING,
        stored,
        missing,
      }),
    ];
    const { record, members } = fleetOf(
      { 'cap.mcp.docs': http(['TOKEN', 'TEAM']) },
      {
        a: { report: report(['TOKEN'], []) },
        b: { report: report(['TOKEN'], ['TEAM']) },
        c: { report: [] },
      },
    );
    const [row] = fleetCapabilityRows(record, members, { 'cap.mcp.docs': BINDING });
    expect(row?.lines.map((l) => l.text)).toEqual([
      'A: has not caught up yet',
      'B: needs TEAM',
      'C: not reported yet',
    ]);
    expect(row?.needsKeys.map((m) => m.name)).toEqual(['B']);
  });

  it('reads the sharing machine of an http server with keys as using its own, by binding alone', () => {
    const own = (binding: string) =>
      mcpEntry('own_item', {
        transport: 'http',
        digest: undefined,
        binding,
        stored: [],
        missing: [],
      });
    const { record, members } = fleetOf(
      { 'cap.mcp.docs': http(['TOKEN']) },
      { a: { report: [own(BINDING)] }, b: { report: [own(OLD_STDIO)] }, c: { report: [] } },
    );
    const [row] = fleetCapabilityRows(record, members, { 'cap.mcp.docs': BINDING });
    expect(row?.lines.map((l) => l.text)).toEqual([
      'A: uses its own docs',
      'B: has not caught up yet',
      'C: not reported yet',
    ]);
    expect(row?.needsKeys).toEqual([]);
  });

  it('words the per-member cases of one server', () => {
    const { record, members } = fleetOf(
      { 'cap.mcp.docs': stdio([A, B]) },
      {
        a: { report: [mcpEntry('needs_approval')] },
        b: { report: [mcpEntry('needs_approval', { digest: OLD_STDIO })] },
        c: { report: [] },
      },
    );
    const [row] = fleetCapabilityRows(record, members, { 'cap.mcp.docs': STDIO });
    expect(row).toMatchObject({
      name: 'docs',
      badge: 'MCP · stdio',
      chip: 'A, B',
      line: 'npx "docs server"',
    });
    expect(row?.lines.map((l) => l.text)).toEqual([
      'A: waits for approval',
      'B: has not caught up yet',
      'C: not for this machine',
    ]);
    expect(row?.waiting.map((w) => [w.member.name, w.digest])).toEqual([
      ['A', STDIO],
      ['B', OLD_STDIO],
    ]);
  });

  it('words a skill and its chip for one machine', () => {
    const { record, members } = fleetOf(
      { 'cap.skill.review': skill([B]) },
      { a: { report: [] }, b: { version: '0.669.5', report: [] }, c: { online: false } },
    );
    const [row] = fleetCapabilityRows(record, members, {});
    expect(row).toMatchObject({
      badge: 'Skill',
      chip: 'B only',
      line: '3 files · 2.0 KB · 1 executable',
    });
    expect(row?.lines.map((l) => l.text)).toEqual([
      'A: not for this machine',
      'Update B to load shared skills and plugins',
      'C: not for this machine',
    ]);
  });
});

describe('Approve on all machines', () => {
  it('sends only to members reporting the digest shown, naming the others', () => {
    const { record, members } = fleetOf(
      { 'cap.mcp.docs': stdio() },
      {
        a: { report: [mcpEntry('needs_approval')] },
        b: { report: [mcpEntry('needs_approval', { digest: OLD_STDIO })] },
        c: { report: [mcpEntry('needs_approval')] },
      },
    );
    // B's report names another digest: its row reads "has not caught up", and the plan names it.
    const [row] = fleetCapabilityRows(record, members, { 'cap.mcp.docs': STDIO });
    expect(row?.lines.map((l) => l.text)).toContain('B: has not caught up yet');
    const plan = approveAllPlan(row!, STDIO);
    expect(plan.eligible.map((m) => m.name)).toEqual(['A', 'C']);
    expect(plan.notes).toEqual(['Not approved on B: holds another version.']);
    expect(approveAllPlan(row!, null).eligible).toEqual([]);
  });
});

describe('budget of a change', () => {
  const many = (n: number, bytes = 10) =>
    Object.fromEntries(
      Array.from({ length: n }, (_, i) => [
        `cap.skill.s${i}`,
        stamp({ digest: SKILL, size: 1, files: 1, exec: 0, description: 'x'.repeat(bytes) }),
      ]),
    );
  const fresh = { digest: SKILL, size: 1, files: 1, exec: 0 };
  it.each([
    ['a Remove at 384 fields', many(384), { 'cap.skill.s0': 'none' }, CAP_BUDGET, true],
    ['one more at 384 fields', many(384), { 'cap.skill.new': fresh }, CAP_BUDGET, false],
    ['one more at 128 below 0.671.0', many(128), { 'cap.skill.new': fresh }, CAP_BUDGET_OLD, false],
    ['one more at 127 below 0.671.0', many(127), { 'cap.skill.new': fresh }, CAP_BUDGET_OLD, true],
    [
      'past 64 KiB below 0.671.0',
      many(60, 1000),
      { 'cap.skill.new': { ...fresh, description: 'y'.repeat(8000) } },
      CAP_BUDGET_OLD,
      false,
    ],
    [
      'the same past 64 KiB once all are current',
      many(60, 1000),
      { 'cap.skill.new': { ...fresh, description: 'y'.repeat(8000) } },
      CAP_BUDGET,
      true,
    ],
    [
      'a smaller value in an over-full record',
      many(130),
      { 'cap.skill.s1': fresh },
      CAP_BUDGET_OLD,
      true,
    ],
    [
      'a larger value in an over-full record',
      many(130),
      { 'cap.skill.s1': { ...fresh, machines: [A] } },
      CAP_BUDGET_OLD,
      false,
    ],
    [
      'a settings list never counts',
      many(128),
      { 'cap.settings.deny': { rules: [] } },
      CAP_BUDGET_OLD,
      true,
    ],
  ])('%s', (_what, fields, next, budget, fits) => {
    expect(capWriteFits(fields, next, budget)).toBe(fits);
  });

  it('reads no room for more at a full budget', () => {
    expect(headLineOf(many(384), CAP_BUDGET)).toBe(
      '0 MCP servers · 384 skills · 0 plugins · no room for more',
    );
    expect(headLineOf({ 'cap.mcp.docs': stdio() }, CAP_BUDGET_OLD)).toBe(
      '1 MCP server · 0 skills · 0 plugins · room for 127 more',
    );
  });
});

describe('select mode values', () => {
  const { record, members } = fleetOf(
    {
      'cap.mcp.docs': stamp({ transport: 'stdio', command: 'x', future: 1 }),
      'cap.skill.review': skill(),
    },
    { a: { report: [] }, b: { report: [] }, c: { report: [] } },
  );
  const rows = fleetCapabilityRows(record, members, {});
  it('filters by name or kind in any case', () => {
    expect(filterCapRows(rows, 'REV').map((r) => r.name)).toEqual(['review']);
    expect(filterCapRows(rows, 'mcp').map((r) => r.name)).toEqual(['docs']);
    expect(filterCapRows(rows, '  ').length).toBe(2);
  });
  it('keeps unknown keys and writes members in member order', () => {
    const machines = orderedMachines([C, A], record.fields);
    expect(machines).toEqual([A, C]);
    expect(machinesValues(rows.slice(0, 1), machines)).toEqual({
      'cap.mcp.docs': { transport: 'stdio', command: 'x', future: 1, machines: [A, C] },
    });
    expect(stopValues(rows)).toEqual({ 'cap.mcp.docs': 'none', 'cap.skill.review': 'none' });
  });
});

describe('updated line', () => {
  const loaded = {
    key: 'cap.skill.review',
    name: 'review',
    kind: 'skill',
    state: 'loaded',
    digest: SKILL,
  };
  it.each([
    ['both took it', [A, B], [loaded], [loaded], 'updated 2 minutes ago, both took it'],
    ['one took it', 'all', [loaded], [], 'updated 2 minutes ago, taken on A'],
    ['none took it', 'all', [], [], 'updated 2 minutes ago'],
  ])('%s', (_what, machines, a, b, want) => {
    const { record, members } = fleetOf(
      { 'cap.skill.review': skill(machines) },
      { a: { report: a }, b: { report: b }, c: { report: [] } },
    );
    const [row] = fleetCapabilityRows(record, members, {});
    expect(capUpdatedLine(row!, members, 1_000 + 150_000)).toBe(want);
  });
});

describe("a machine's own page", () => {
  it('labels its rows and sums them, zero parts dropped', () => {
    const entries = fleetCapabilityEntries([
      mcpEntry('loaded'),
      { ...mcpEntry('needs_approval'), key: 'cap.mcp.b' },
      { ...mcpEntry('missing_program'), key: 'cap.mcp.c' },
      { key: 'cap.skill.review', name: 'review', kind: 'skill', state: 'not_targeted' },
      { key: 'cap.settings.deny', name: 'deny', kind: 'settings', state: 'loaded' },
    ]);
    const { record, members } = fleetOf(
      { 'cap.skill.review': skill([A]) },
      { a: {}, b: {}, c: {} },
    );
    const rows = machineCapabilityRows(entries, allFleetCapabilities(record.fields), 'B', members);
    expect(rows.map((r) => r.label)).toEqual([
      'Loaded',
      'Needs your approval',
      "program not found: the program is not on B's PATH",
      'Not for this machine · A only',
    ]);
    expect(machineCapabilitySummary(rows)).toBe('1 loaded · 2 need you · 1 not for this machine');
  });
});

describe('write outcome', () => {
  const nameOf = (id: string) => (id === A ? 'A' : 'B');
  it.each<[string, FleetWriteResult[], unknown]>([
    [
      'one saved is enough',
      [
        { machineId: A, result: 'saved' },
        { machineId: B, result: 'not_connected' },
      ],
      { saved: true, notice: null },
    ],
    [
      'a refusal beside a save is a notice',
      [
        { machineId: A, result: 'saved' },
        { machineId: B, result: 'refused', message: 'full' },
      ],
      { saved: true, notice: 'B is behind: full' },
    ],
    [
      'a refusal alone is the problem',
      [{ machineId: A, result: 'refused', message: 'over cap' }],
      { saved: false, problem: 'over cap' },
    ],
    [
      'nobody reached',
      [{ machineId: A, result: 'lacks_scope' }],
      { saved: false, problem: 'This device may not change the fleet on any connected machine.' },
    ],
  ])('%s', (_what, results, want) => {
    expect(capWriteOutcome(results, nameOf)).toEqual(want);
  });
});

describe('member versions', () => {
  // [version, tooOld, contentTooOld, bulk, hooks, settings]
  it.each<[string, boolean, boolean, boolean, boolean, boolean]>([
    ['0.668.9', true, true, false, false, false],
    ['0.669.0', false, true, false, false, false],
    ['0.671.0', false, false, true, false, false],
    ['0.700.0', false, false, true, true, true],
    ['dev-build', false, false, true, true, true],
    ['0.712.0-rc1', false, false, true, true, true],
  ])('%s', (version, tooOld, contentTooOld, bulk, hooks, settings) => {
    const { members } = fleetOf({}, { a: { version }, b: {}, c: {} });
    const a = members.find((m) => m.machineId === A)!;
    expect([a.tooOld, a.contentTooOld, a.bulk, a.hooks, a.settings]).toEqual([
      tooOld,
      contentTooOld,
      bulk,
      hooks,
      settings,
    ]);
  });

  it('says nothing of a member whose version is not known', () => {
    const rows: CapMemberRow[] = [
      { clientId: 'a', name: 'A', hello: null, version: null, report: [], treeArrived: true },
    ];
    const [a] = capMembers({ record: { fields: members3 }, rows, trustedIds: { a: A } });
    expect([a!.tooOld, a!.contentTooOld, a!.bulk]).toEqual([false, false, false]);
  });
});
