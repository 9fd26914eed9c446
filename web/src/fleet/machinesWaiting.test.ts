import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import { railWaitingNote, machineWaitingLine, waitingCounts } from '../machines/fleetWords';
import type { FieldStamp } from '../records/stamps';
import {
  allFleetCapabilities,
  capMembers,
  fleetCapabilityEntries,
  type CapMemberRow,
} from './fleetCaps';
import {
  actionableCount,
  actionableNow,
  countAsk,
  machinesWaiting,
  memberAsk,
  NO_COUNTS,
  settingsAllowAsk,
  waitingViews,
  type MemberAsk,
} from './machinesWaiting';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const SKILL_DIGEST = '1'.repeat(64);
const OTHER_DIGEST = '2'.repeat(64);
const STDIO_DIGEST = '3'.repeat(64);
const RULES_DIGEST = '4'.repeat(64);

const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1_000, machine_id: A });

const member = (name: string) => stamp({ name });
const skill = (machines: unknown = 'all') =>
  stamp({ digest: SKILL_DIGEST, size: 10, files: 1, exec: 0, machines });
const server = stamp({
  transport: 'stdio',
  command: 'npx',
  args: ['docs'],
  secrets: ['API_KEY'],
  machines: 'all',
});
const allow = (machines: unknown = 'all') => stamp({ rules: ['Bash(ls)'], machines });

function hello(id: string, version = '0.729.0', scopes = ['view', 'machine']): DaemonInfo {
  return { name: 'tarvod', protocol: 2, build: { version }, machineId: id, scopes };
}

interface RowSpec {
  online?: boolean;
  report?: unknown[];
  seen?: boolean;
  version?: string;
}

function row(clientId: string, id: string, spec: RowSpec): CapMemberRow {
  const online = spec.online ?? true;
  return {
    clientId,
    name: clientId,
    hello: online ? hello(id, spec.version) : null,
    version: spec.version ?? '0.729.0',
    report: spec.report,
    treeArrived: spec.seen ?? true,
  };
}

const trustedIds = { a: A, b: B };

function fleet(fields: Record<string, FieldStamp>, a: RowSpec, b: RowSpec) {
  const record = {
    fields: { [`member.${A}`]: member('A'), [`member.${B}`]: member('B'), ...fields },
    from: ['a'],
  };
  const members = capMembers({ record, rows: [row('a', A, a), row('b', B, b)], trustedIds });
  return { record, members };
}

const skillEntry = (state: string, digest = SKILL_DIGEST, extra = {}) => ({
  key: 'cap.skill.review',
  name: 'review',
  kind: 'skill',
  state,
  digest,
  ...extra,
});

interface OwedCase {
  what: string;
  fields: Record<string, FieldStamp>;
  report: unknown[];
  current: Record<string, string>;
  line: string;
}

interface SettledCase {
  what: string;
  fields: Record<string, FieldStamp>;
  b: RowSpec;
  current: Record<string, string>;
}

describe('machinesWaiting', () => {
  it.each<OwedCase>([
    {
      what: 'a server waiting for approval and missing a key counts both',
      fields: { 'cap.mcp.docs': server },
      report: [
        {
          key: 'cap.mcp.docs',
          name: 'docs',
          kind: 'mcp',
          transport: 'stdio',
          state: 'needs_approval',
          digest: STDIO_DIGEST,
          missing: ['API_KEY'],
        },
      ],
      current: { 'cap.mcp.docs': STDIO_DIGEST },
      line: '1 waits for approval · 1 needs a key. Its sessions run without them until then.',
    },
    {
      what: 'a skill still copying has not arrived',
      fields: { 'cap.skill.review': skill() },
      report: [skillEntry('content_pending')],
      current: {},
      line: '1 not arrived yet. Its sessions run without them until then.',
    },
    {
      what: 'a report about another version has not caught up',
      fields: { 'cap.skill.review': skill() },
      report: [skillEntry('needs_approval', OTHER_DIGEST)],
      current: {},
      line: '1 not arrived yet. Its sessions run without them until then.',
    },
    {
      what: 'a tool the member never reported has not arrived',
      fields: { 'cap.skill.review': skill() },
      report: [],
      current: {},
      line: '1 not arrived yet. Its sessions run without them until then.',
    },
    {
      what: 'a missing program and a hook to adapt',
      fields: { 'cap.skill.review': skill(), 'cap.plugin.hook-fmt': skill() },
      report: [
        skillEntry('missing_program', SKILL_DIGEST, { program: 'rtk' }),
        { ...skillEntry('needs_adapting'), key: 'cap.plugin.hook-fmt', kind: 'plugin' },
      ],
      current: {},
      line: '1 needs adapting · 1 needs a program. Its sessions run without them until then.',
    },
  ])('$what', ({ fields, report, current, line }) => {
    // A, the sharing machine, was never seen here: it is left out, not flagged.
    const { members } = fleet(fields, { online: false, seen: false }, { report });
    const waiting = machinesWaiting(members, capsOf(fields), current, null);
    expect(waiting.map((w) => w.name)).toEqual(['b']);
    expect(machineWaitingLine(waiting[0] ?? NO_COUNTS, false)).toBe(line);
  });

  it.each<SettledCase>([
    {
      what: 'a tool whose machines no longer include the member owes nothing there',
      fields: { 'cap.skill.review': skill([A]) },
      b: { report: [skillEntry('needs_approval')] },
      current: {},
    },
    {
      what: 'a server whose definition is not computed here is left out',
      fields: { 'cap.mcp.docs': server },
      b: {
        report: [
          {
            key: 'cap.mcp.docs',
            name: 'docs',
            kind: 'mcp',
            transport: 'stdio',
            state: 'needs_approval',
            digest: STDIO_DIGEST,
          },
        ],
      },
      current: {},
    },
    {
      what: 'a member whose report was never seen is not flagged',
      fields: { 'cap.skill.review': skill() },
      b: { online: false, seen: false },
      current: {},
    },
    {
      what: 'a member too old for fleet tools is named elsewhere, never here',
      fields: { 'cap.skill.review': skill() },
      b: { version: '0.600.0', report: [skillEntry('needs_approval')] },
      current: {},
    },
    {
      what: 'a loaded, declined or own item is settled',
      fields: { 'cap.skill.review': skill(), 'cap.plugin.lint': skill(), 'cap.skill.own': skill() },
      b: {
        report: [
          skillEntry('loaded'),
          { ...skillEntry('declined'), key: 'cap.plugin.lint', kind: 'plugin' },
          { ...skillEntry('own_item'), key: 'cap.skill.own' },
        ],
      },
      current: {},
    },
  ])('$what', ({ fields, b, current }) => {
    const { members } = fleet(fields, { report: [] }, b);
    const owing = machinesWaiting(members, capsOf(fields), current, null).filter(
      (w) => w.name === 'b',
    );
    expect(owing).toEqual([]);
  });

  it('lists an offline member from its last report, and the dot stays off', () => {
    const fields = { 'cap.skill.review': skill() };
    const { record } = fleet(fields, { report: [] }, {});
    const rows = [
      row('a', A, { report: [skillEntry('loaded')] }),
      row('b', B, { online: false, report: [skillEntry('needs_approval')] }),
    ];
    const views = waitingViews({ records: { f: { ...record } }, rows, trustedIds, scopeOf });
    const summary = views[0]?.summaries[0];
    expect(summary?.name).toBe('b');
    expect(machineWaitingLine(summary ?? NO_COUNTS, summary?.offline ?? false)).toBe(
      'Offline · 1 waits for approval. Its sessions run without them until then.',
    );
    expect(summary && actionableNow(summary)).toBe(false);
    expect(actionableCount(views)).toBe(0);
    // Back online with the same report: the dot counts it.
    const online = [
      rows[0] as CapMemberRow,
      row('b', B, { report: [skillEntry('needs_approval')] }),
    ];
    const lit = waitingViews({ records: { f: record }, rows: online, trustedIds, scopeOf });
    expect(actionableCount(lit)).toBe(1);
    expect(railWaitingNote(actionableCount(lit))).toBe('1 machine waits on you');
  });

  it('reads nothing while no member the record came from gave this device the machine scope', () => {
    const fields = { 'cap.skill.review': skill() };
    const { record } = fleet(fields, {}, {});
    const rows = [
      row('a', A, { report: [] }),
      row('b', B, { report: [skillEntry('needs_approval')] }),
    ];
    const viewOnly = (id: string) => ({ ...hello(id === 'a' ? A : B), scopes: ['view'] });
    expect(waitingViews({ records: { f: record }, rows, trustedIds, scopeOf: viewOnly })).toEqual(
      [],
    );
    expect(waitingViews({ records: { f: record }, rows, trustedIds, scopeOf })).toHaveLength(1);
  });
});

const scopeOf = (id: string) => hello(id === 'a' ? A : B);

function capsOf(fields: Record<string, FieldStamp>) {
  return allFleetCapabilities(fleet(fields, {}, {}).record.fields);
}

describe('countAsk', () => {
  it.each<[string, MemberAsk, Partial<typeof NO_COUNTS>]>([
    ['pending', 'pending', { pending: 1 }],
    ['an adaptation', { adapt: true }, { adapt: 1 }],
    ['an approval', { approve: true, keys: [] }, { approve: 1 }],
    ['an approval lacking a key', { approve: true, keys: ['API_KEY'] }, { approve: 1, keys: 1 }],
    ['a program', { program: '' }, { programs: 1 }],
    ['keys', { keys: ['A', 'B'] }, { keys: 1 }],
    ['settled', null, {}],
  ])('%s', (_what, ask, counts) => {
    expect(countAsk(NO_COUNTS, ask)).toEqual({ ...NO_COUNTS, ...counts });
  });

  it('words the counts with zero parts dropped', () => {
    expect(waitingCounts({ approve: 2, keys: 1, programs: 0, adapt: 0, pending: 3 })).toBe(
      '2 wait for approval · 1 needs a key · 3 not arrived yet',
    );
    expect(railWaitingNote(3)).toBe('3 machines wait on you');
  });
});

describe('memberAsk and settingsAllowAsk', () => {
  const fields = { 'cap.skill.review': skill(), 'cap.settings.allow': allow() };
  const caps = capsOf(fields);
  const review = caps[0];
  if (review === undefined) throw new Error('no skill read');

  it.each<[string, RowSpec, MemberAsk | undefined]>([
    ['unknown while connected without a tree', { seen: false }, undefined],
    ['pending without an entry', { report: [] }, 'pending'],
    ['an approval', { report: [skillEntry('needs_approval')] }, { approve: true, keys: [] }],
    ['a state a newer daemon added is settled', { report: [skillEntry('queued_elsewhere')] }, null],
    ['nothing on a daemon too old for content', { version: '0.669.5', report: [] }, null],
  ])('%s', (_what, spec, ask) => {
    const { members } = fleet(fields, {}, spec);
    expect(memberAsk(review, members[1] as never, undefined)).toEqual(ask);
  });

  it('judges the allow list only once its digest is computed, against that digest', () => {
    const report = (digest: string) => [
      {
        key: 'cap.settings.allow',
        name: 'allow',
        kind: 'settings',
        state: 'needs_approval',
        digest,
      },
    ];
    const value = { list: 'allow' as const, items: ['Bash(ls)'], machines: 'all' as const };
    const b = (digest: string) => fleet(fields, {}, { report: report(digest) }).members[1] as never;
    expect(settingsAllowAsk({ allow: value, digest: undefined }, b(RULES_DIGEST))).toBeNull();
    expect(settingsAllowAsk({ allow: value, digest: RULES_DIGEST }, b(RULES_DIGEST))).toEqual({
      approve: true,
    });
    expect(settingsAllowAsk({ allow: value, digest: RULES_DIGEST }, b(OTHER_DIGEST))).toBe(
      'pending',
    );
    expect(
      settingsAllowAsk(
        { allow: { ...value, machines: [A] }, digest: RULES_DIGEST },
        b(RULES_DIGEST),
      ),
    ).toBeNull();
  });

  it('drops malformed report entries and keeps the rest', () => {
    const entries = fleetCapabilityEntries([
      skillEntry('loaded'),
      { key: 'cap.mcp.docs', name: 'docs', kind: 'mcp', state: 'loaded' },
      { ...skillEntry('needs_approval'), missing: 'API_KEY' },
      { ...skillEntry('loaded'), kind: 'agent' },
      'loaded',
    ]);
    expect(entries.map((e) => e.key)).toEqual(['cap.skill.review']);
  });
});
