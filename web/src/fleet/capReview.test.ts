// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import { contentDigest, type ManifestFile } from './capDigests';
import {
  BATCH_MAX,
  declinableRows,
  decisionItems,
  isPlainTextFile,
  isTicked,
  machineWaiting,
  nextReads,
  readyToApprove,
  reviewRows,
  reviewSourceOf,
  rowBlocked,
  rowCodeFiles,
  sendDecisions,
  verifyHook,
  verifyRow,
  type ReadState,
  type ReviewRow,
  type ReviewTarget,
} from './capReview';
import type { ContentCapability, FleetCapabilityEntry } from './fleetCaps';
import plainTextVectors from './plainTextVectors.json';

const A = `m_${'a'.repeat(32)}`;
const hash = (c: string) => c.repeat(64);
const FILES: ManifestFile[] = [
  { path: 'SKILL.md', size: 10, sha256: hash('a'), exec: false },
  { path: 'scripts/run.sh', size: 20, sha256: hash('b'), exec: true },
];
const DIGEST = (await contentDigest(FILES)) ?? '';

const capOf = (name: string, over: Partial<ContentCapability> = {}): ContentCapability => ({
  kind: 'skill',
  key: `cap.skill.${name}`,
  name,
  digest: DIGEST,
  size: 30,
  files: 2,
  exec: 1,
  machines: 'all',
  raw: {},
  updatedAt: 1,
  ...over,
});
const entryOf = (
  cap: ContentCapability,
  over: Partial<FleetCapabilityEntry> = {},
): FleetCapabilityEntry => ({
  key: cap.key,
  name: cap.name,
  kind: cap.kind,
  state: 'needs_approval',
  digest: cap.digest,
  ...over,
});

function rowsOf(n: number) {
  const caps = Array.from({ length: n }, (_, i) => capOf(`s${i}`));
  return reviewRows(
    caps.map((c) => entryOf(c)),
    caps,
  );
}

describe('the rows', () => {
  it('takes every waiting skill or plugin with a digest, in report order', () => {
    const a = capOf('a');
    const b = capOf('b', { kind: 'plugin', key: 'cap.plugin.b' });
    const rows = reviewRows(
      [
        entryOf(b, { approved_digest: hash('c'), update: 'adds_code' }),
        entryOf(a, { state: 'loaded' }),
        {
          key: 'cap.mcp.x',
          name: 'x',
          kind: 'mcp',
          state: 'needs_approval',
          digest: hash('d'),
          transport: 'stdio',
        },
        entryOf(a, { digest: undefined }),
        entryOf(a),
      ],
      [a, b],
    );
    expect(rows.map((r) => [r.name, r.newVersion, r.update, r.defKey])).toEqual([
      ['b', true, 'adds_code', `${DIGEST}|2|30|1`],
      ['a', false, undefined, `${DIGEST}|2|30|1`],
    ]);
    expect(machineWaiting(rows)).toEqual({ fresh: 1, versions: 1, kinds: ['skill', 'plugin'] });
  });
});

describe('verifying a row', () => {
  const [row] = rowsOf(1) as [ReviewRow];
  it.each([
    ['the list that matches', () => Promise.resolve(FILES), { state: 'verified', files: FILES }],
    [
      'a list that hashes to another digest',
      async () => FILES.map((f) => ({ ...f, exec: true })),
      { state: 'failed', why: 'digest' },
    ],
    [
      'a read that throws',
      () => Promise.reject(new Error('gone')),
      { state: 'failed', why: 'unreadable' },
    ],
    ['an empty reply', () => Promise.resolve([]), { state: 'failed', why: 'unreadable' }],
  ])('%s', async (_what, read, expected) => {
    expect(await verifyRow(row, read)).toEqual({ defKey: row.defKey, ...expected });
  });

  it('fails on the claims when a verified list holds one executable more than the record says', async () => {
    const files = FILES.map((f) => ({ ...f, exec: true }));
    const digest = (await contentDigest(files)) ?? '';
    const cap = capOf('x', { digest });
    const [claimed] = reviewRows([entryOf(cap)], [cap]) as [ReviewRow];
    expect(await verifyRow(claimed, async () => files)).toMatchObject({
      state: 'failed',
      why: 'claims',
    });
  });

  it('needs the definition, and of the version the machine reports', async () => {
    const cap = capOf('y');
    const [none] = reviewRows([entryOf(cap)], []) as [ReviewRow];
    const [moved] = reviewRows([entryOf(cap, { digest: hash('e') })], [cap]) as [ReviewRow];
    expect(await verifyRow(none, async () => FILES)).toMatchObject({ why: 'no_definition' });
    expect(await verifyRow(moved, async () => FILES)).toMatchObject({ why: 'another_version' });
  });

  it('verifies nothing where this web view cannot hash', async () => {
    vi.stubGlobal('crypto', {});
    try {
      expect(await verifyRow(row, async () => FILES)).toMatchObject({
        state: 'failed',
        why: 'unreadable',
      });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('blocks a row whose list does not match, so it cannot be ticked', async () => {
    const v = await verifyRow(row, async () => [FILES[0]]);
    const states = new Map([[row.id, v]]);
    expect(rowBlocked(row, states)).toBe(true);
    expect(isTicked(row, new Map([[row.id, true]]), states)).toBe(false);
  });
});

describe('reads in flight', () => {
  it('starts four of nine, and the fifth once one settles', async () => {
    const rows = rowsOf(9);
    const states = new Map<string, ReadState>();
    const first = nextReads(rows, states);
    expect(first.map((r) => r.name)).toEqual(['s0', 's1', 's2', 's3']);
    for (const r of first) states.set(r.id, { state: 'reading', defKey: r.defKey });
    expect(nextReads(rows, states)).toEqual([]);
    const done = first[2] as ReviewRow;
    states.set(done.id, await verifyRow(done, async () => FILES));
    expect(nextReads(rows, states).map((r) => r.name)).toEqual(['s4']);
  });

  it('counts a hook’s pending commands read, and reads a row again once its definition moves', async () => {
    const hook = capOf('hook-lint', { kind: 'plugin', key: 'cap.plugin.hook-lint' });
    const [h] = reviewRows([entryOf(hook)], [hook]) as [ReviewRow];
    const rows = [h, ...rowsOf(4)];
    const states = new Map<string, ReadState>([[h.id, await verifyRow(h, async () => FILES)]]);
    for (const r of rows.slice(1, 4)) states.set(r.id, { state: 'reading', defKey: r.defKey });
    expect(nextReads(rows, states)).toEqual([]);
    const settled = await verifyHook(h, states.get(h.id) as never, null);
    states.set(h.id, settled);
    expect(nextReads(rows, states).map((r) => r.name)).toEqual(['s3']);
    // The hook's commands could not be read: blocked, never ticked.
    expect(rowBlocked(h, states)).toBe(true);
    const moved = { ...h, defKey: 'other' };
    expect(nextReads([moved], states)).toEqual([moved]);
  });
});

describe('ticking and declining', () => {
  it('approves only once every ticked row is verified', async () => {
    const [a, b] = rowsOf(2) as [ReviewRow, ReviewRow];
    const states = new Map<string, ReadState>([[a.id, await verifyRow(a, async () => FILES)]]);
    expect(readyToApprove([a], states)).toBe(true);
    expect(readyToApprove([a, b], states)).toBe(false);
    expect(readyToApprove([], states)).toBe(false);
  });

  it('"Decline unticked" has nothing while no row is explicitly unticked', async () => {
    const [a, b] = rowsOf(2) as [ReviewRow, ReviewRow];
    const states = new Map<string, ReadState>([
      [a.id, await verifyRow(a, async () => FILES)],
      [b.id, { state: 'failed', defKey: b.defKey, why: 'digest' }],
    ]);
    // A row unticked because it failed is not declined.
    expect(declinableRows([a, b], new Map(), states)).toEqual([]);
    expect(declinableRows([a, b], new Map([[b.id, false]]), states)).toEqual([]);
    expect(declinableRows([a, b], new Map([[a.id, false]]), states)).toEqual([a]);
    expect(decisionItems([a, b], new Set([b.id]), new Set([a.id]))).toEqual([
      { key: b.key, state: 'approved', digest: b.digest },
      { key: a.key, state: 'declined' },
    ]);
  });

  it('counts code files by the plain-text rule once verified, else the claimed executables', async () => {
    const [a] = rowsOf(1) as [ReviewRow];
    expect(rowCodeFiles(a, undefined)).toBe(1);
    expect(rowCodeFiles(a, await verifyRow(a, async () => FILES))).toBe(1);
  });
});

describe('the plain-text rule', () => {
  // One table with the development daemon's rule, so both sides read a file the same way.
  it.each(plainTextVectors)('$path (executable $exec) is plain text: $plain', (v) => {
    expect(isPlainTextFile({ path: v.path, exec: v.exec })).toBe(v.plain);
  });
});

/** A member daemon's answers to approval batches: by key, one item left out when asked. */
function batchTarget(skip?: string) {
  const sent: Record<string, unknown>[] = [];
  const target: ReviewTarget = {
    machineId: A,
    name: 'laptop',
    bulk: true,
    send: async (type, params) => {
      expect(type).toBe('fleet.capability.approval');
      sent.push(params);
      const items = params.items as { key: string }[];
      return {
        items: items
          .filter((i) => i.key !== skip)
          .map((i) =>
            i.key.endsWith('.s1')
              ? {
                  key: i.key,
                  ok: false,
                  code: 'invalid_state',
                  reason: 'changed',
                  message: 'changed.',
                }
              : { key: i.key, ok: true },
          ),
      };
    },
  };
  return { target, sent };
}

describe('sending decisions', () => {
  const items = (n: number) =>
    Array.from({ length: n }, (_, i) => ({
      key: `cap.skill.s${i}`,
      state: 'approved' as const,
      digest: hash('a'),
    }));

  it('sends 400 approvals as batches of 384 and 16', async () => {
    const { target, sent } = batchTarget();
    const results = await sendDecisions(target, items(400));
    expect(sent.map((p) => (p.items as unknown[]).length)).toEqual([BATCH_MAX, 16]);
    expect(results).toHaveLength(400);
    expect(results[1]).toEqual({
      key: 'cap.skill.s1',
      ok: false,
      code: 'invalid_state',
      reason: 'changed',
      message: 'changed.',
    });
    expect(results.filter((r) => r.ok)).toHaveLength(399);
  });

  it('fails an item the reply leaves unanswered, and every item of a refused batch', async () => {
    const { target } = batchTarget('cap.skill.s2');
    expect((await sendDecisions(target, items(3)))[2]).toEqual({
      key: 'cap.skill.s2',
      ok: false,
      message: 'no answer for this item',
    });
    const refusing: ReviewTarget = {
      ...target,
      send: () => Promise.reject(new ControlError('over_cap', 'too many decisions')),
    };
    expect(await sendDecisions(refusing, items(2))).toEqual([
      { key: 'cap.skill.s0', ok: false, code: 'over_cap', message: 'too many decisions' },
      { key: 'cap.skill.s1', ok: false, code: 'over_cap', message: 'too many decisions' },
    ]);
  });

  it('sends one request per item to a daemon without batches', async () => {
    const sent: Record<string, unknown>[] = [];
    const target: ReviewTarget = {
      machineId: A,
      name: 'old',
      bulk: false,
      send: async (_type, params) => {
        sent.push(params);
        if (params.key === 'cap.skill.s1')
          throw new ControlError('invalid_state', 'x', { reason: 'not_held' });
        return {};
      },
    };
    const results = await sendDecisions(target, items(2));
    expect(sent).toEqual(items(2));
    expect(results.map((r) => [r.ok, r.ok ? null : r.reason])).toEqual([
      [true, null],
      [false, 'not_held'],
    ]);
  });
});

describe('a review source', () => {
  const member = { machineId: A, name: 'laptop', canApprove: true };
  const hello = (version: string) => ({ name: 'tarvod', protocol: 2, build: { version } }) as never;
  const send = async () => ({});
  it.each([
    ['a member that can be approved on, 0.671.0', member, send, hello('0.671.0'), true, true],
    ['a member on 0.670.0', member, send, hello('0.670.0'), true, false],
    ['a development build', member, send, hello('0.0.0-dev'), true, true],
    ['no request path', member, null, hello('0.671.0'), false, false],
    [
      'a member this device cannot approve on',
      { ...member, canApprove: false },
      send,
      hello('0.671.0'),
      false,
      false,
    ],
  ])('%s: source %s, take-new-versions %s', (_what, m, s, h, source, take) => {
    const got = reviewSourceOf(m, s, h);
    expect(got !== null).toBe(source);
    expect(got?.takeUpdates !== undefined).toBe(take);
    expect(got?.target.bulk ?? false).toBe(take);
  });
});
