import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import type { ApproveLink } from '../workspaces/fleetApprovals';
import { fleetMembers } from '../workspaces/fleetRecord';
import {
  buildEnds,
  endBlock,
  linkPair,
  listPairs,
  pairState,
  pairStatus,
  peerName,
  PEER_PREAUTH_MS,
  pinOf,
  readPeerLists,
  unlinkPair,
  type LinkEnd,
  type PeerLists,
} from './peerLinks';

const A = `m_${'1'.repeat(32)}`;
const B = `m_${'2'.repeat(32)}`;
const C = `m_${'3'.repeat(32)}`;
const FLEET = `f_${'a'.repeat(32)}`;
const HEX_A = 'a'.repeat(64);
const PIN_A = `sha256:${HEX_A}`;
const PIN_B = `sha256:${'b'.repeat(64)}`;
/** What the record lists for B: another CA than this device pinned. */
const RECORD_CA_B = `sha256:${'e'.repeat(64)}`;
const KEY_A = `sha256:${'4'.repeat(64)}`;
const KEY_B = `sha256:${'5'.repeat(64)}`;
const NOW = 1_800_000_000_000;

const hello = (machineId: string, scopes?: string[], version = '0.729.0'): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  machineId,
  build: { version },
  fleet: { id: FLEET, rev: 1, digest: 'x' },
  ...(scopes === undefined ? {} : { scopes }),
});

type Call = [string, Record<string, unknown> | undefined];
type Answer = (type: string, params?: Record<string, unknown>) => unknown;

/** A fake member connection: answers by type, throwing what the daemon would refuse with. */
function fakeLink(machineId: string, answer: Answer, scopes?: string[]) {
  const calls: Call[] = [];
  const link: ApproveLink = {
    hello: hello(machineId, scopes),
    revision: 1,
    live: () => true,
    request: async (type, params) => {
      calls.push([type, params]);
      return answer(type, params);
    },
  };
  return { link, calls };
}

/** A daemon that answers every peer request as a healthy member does. */
const healthy =
  (self: string, key: string, name: string, overrides: Record<string, Answer> = {}): Answer =>
  (type, params) => {
    const own = overrides[type];
    if (own !== undefined) return own(type, params);
    if (type === 'peers.key') return { key, machine_id: self, name };
    if (type === 'devices.preauthorize') return { preauthorization: { key: params?.key } };
    if (type === 'peers.link') return { peer: { machine_id: params?.machine_id } };
    if (type === 'peers.unlink') return { revoked_remote: true };
    if (type === 'devices.revoke_preauth') return { revoked: true };
    if (type === 'peers.list') return { peers: [] };
    throw new ControlError('bad_request', `unknown request type ${type}`);
  };

function end(
  daemonId: string,
  name: string,
  link: ApproveLink | null,
  over: Partial<LinkEnd> = {},
): LinkEnd {
  return {
    daemonId,
    name,
    clientId: `c-${name}`,
    endpoint: `${name}:9701`,
    pin: daemonId === A ? PIN_A : PIN_B,
    version: '0.729.0',
    link,
    ...over,
  };
}

describe('pinOf', () => {
  it.each([
    [PIN_A, PIN_A],
    [`  SHA256:${HEX_A.toUpperCase()}  `, PIN_A],
    [HEX_A, PIN_A],
    [HEX_A.match(/../g)!.join(':'), PIN_A],
    [`sha256: ${HEX_A.slice(0, 32)} ${HEX_A.slice(32)}`, PIN_A],
    ['', null],
    [`sha256:${'a'.repeat(63)}`, null],
    [`sha256:${'a'.repeat(65)}`, null],
    [`sha256:${'g'.repeat(64)}`, null],
    [`sha1:${HEX_A}`, null],
    [null, null],
    [undefined, null],
  ])('%j -> %j', (raw, pin) => {
    expect(pinOf(raw)).toBe(pin);
  });
});

describe('buildEnds', () => {
  const fields = {
    [`member.${A}`]: {
      value: { name: 'desk (record)', endpoint: 'desk:9701', ca: PIN_A },
      updated_at: 1,
      machine_id: A,
    },
    [`member.${B}`]: {
      value: { name: 'lab (record)', endpoint: 'lab:9701', ca: RECORD_CA_B },
      updated_at: 1,
      machine_id: B,
    },
    [`member.${C}`]: { value: { name: 'loft' }, updated_at: 1, machine_id: C },
  };
  const rows = [
    { id: 'c-desk', name: 'desk', caFingerprint: HEX_A.toUpperCase(), version: '0.600.0' },
    { id: 'c-lab', name: 'lab', caFingerprint: PIN_B, version: '0.500.0' },
  ];
  const lab = fakeLink(B, () => null, undefined);

  it('takes the pin from the stored row, never the record, and the live version over the stored one', () => {
    const ends = buildEnds({
      members: fleetMembers(fields),
      rows,
      trustedIds: { 'c-desk': A, 'c-lab': B },
      links: { [FLEET]: { [B]: lab.link } },
    });
    expect(
      ends.map((e) => [e.name, e.clientId, e.pin, e.endpoint, e.version, e.link !== null]),
    ).toEqual([
      ['desk', 'c-desk', PIN_A, 'desk:9701', '0.600.0', false],
      ['lab', 'c-lab', PIN_B, 'lab:9701', '0.729.0', true],
      ['loft', null, null, null, null, false],
    ]);
  });

  it('matches no row without confirmed ids', () => {
    const ends = buildEnds({ members: fleetMembers(fields), rows, links: {} });
    expect(ends.map((e) => [e.name, e.clientId, e.pin])).toEqual([
      ['desk (record)', null, null],
      ['lab (record)', null, null],
      ['loft', null, null],
    ]);
  });
});

describe('endBlock', () => {
  const link = (scopes?: string[]) => fakeLink(A, () => null, scopes).link;
  // Each case breaks everything from its own rule down, so the order between rules shows.
  it.each<[string, Partial<LinkEnd>, string | null]>([
    [
      "this computer's own native daemon",
      { clientId: 'local-windows', version: '0.100.0', endpoint: null, pin: null, link: null },
      "desk cannot link: this computer's own daemon takes no remote connections",
    ],
    [
      'a known old version',
      { version: '0.544.9', endpoint: null, pin: null, link: null },
      'update desk to use this',
    ],
    [
      'no endpoint',
      { endpoint: null, pin: null, link: null },
      'desk cannot link: it takes no remote connections',
    ],
    [
      'no pin',
      { pin: null, link: null },
      'desk cannot link: this device has no pinned certificate for it',
    ],
    ['no live link', { link: null }, 'desk is not connected'],
    [
      'no machine scope there',
      { link: link(['view', 'agent']) },
      'needs the machine scope on desk to link it',
    ],
    ['a development build', { version: '0.0.0-dev', link: link() }, null],
    ['the first version with peers', { version: '0.545.0', link: link(['view', 'machine']) }, null],
  ])('%s', (_what, over, block) => {
    expect(endBlock(end(A, 'desk', null, over))).toBe(block);
  });

  it('a pair is blocked by its first end, else its second', () => {
    const ok = end(A, 'desk', link());
    const far = end(B, 'lab', null);
    const old = end(C, 'loft', link(), { version: '0.500.0' });
    expect(listPairs([ok, far, old]).map((p) => [p.key, p.block])).toEqual([
      [`${A}+${B}`, 'lab is not connected'],
      [`${A}+${C}`, 'update loft to use this'],
      [`${B}+${C}`, 'lab is not connected'],
    ]);
  });
});

describe('linkPair', () => {
  it('enrols each way with the pins this device holds, never the record CA', async () => {
    const a = fakeLink(A, healthy(A, KEY_A, 'desk\u200e\u0007 '));
    const b = fakeLink(B, healthy(B, KEY_B, ''));
    const outcome = await linkPair(end(A, 'desk', a.link), end(B, 'lab', b.link), NOW);
    expect(outcome).toEqual({ ok: true, problems: [] });
    expect(a.calls).toEqual([
      ['peers.key', {}],
      ['peers.link', { machine_id: B, ca: PIN_B }],
      [
        'devices.preauthorize',
        { key: KEY_B, name: 'peer', scopes: ['peer'], expires_at: NOW + PEER_PREAUTH_MS },
      ],
    ]);
    expect(b.calls).toEqual([
      [
        'devices.preauthorize',
        { key: KEY_A, name: 'desk', scopes: ['peer'], expires_at: NOW + 300_000 },
      ],
      ['peers.key', {}],
      ['peers.link', { machine_id: A, ca: PIN_A }],
    ]);
    expect(JSON.stringify([...a.calls, ...b.calls])).not.toContain(RECORD_CA_B);
  });

  it("shows the daemon's ca_mismatch refusal and takes the preauthorization back", async () => {
    const a = fakeLink(
      A,
      healthy(A, KEY_A, 'desk', {
        'peers.link': () => {
          throw new ControlError('invalid_state', 'the fleet record lists another CA for lab', {
            reason: 'ca_mismatch',
          });
        },
      }),
    );
    const b = fakeLink(B, healthy(B, KEY_B, 'lab'));
    const outcome = await linkPair(end(A, 'desk', a.link), end(B, 'lab', b.link), NOW);
    expect(outcome).toEqual({ ok: false, problems: ['the fleet record lists another CA for lab'] });
    expect(b.calls.map((c) => c[0])).toEqual(['devices.preauthorize', 'devices.revoke_preauth']);
    expect(b.calls[1]?.[1]).toEqual({ key: KEY_A });
  });

  it('says the pending permission lapses when it cannot be taken back', async () => {
    const a = fakeLink(
      A,
      healthy(A, KEY_A, 'desk', {
        'peers.link': () => {
          throw new ControlError('invalid_state', 'could not reach lab');
        },
      }),
    );
    const b = fakeLink(
      B,
      healthy(B, KEY_B, 'lab', {
        'devices.revoke_preauth': () => {
          throw new ControlError('timeout', 'no answer');
        },
      }),
    );
    const outcome = await linkPair(end(A, 'desk', a.link), end(B, 'lab', b.link), NOW);
    expect(outcome.problems).toEqual([
      'could not reach lab. a pending permission for desk on lab will lapse in 5 minutes',
    ]);
  });

  it.each([
    ['another machine id', { key: KEY_A, machine_id: C, name: 'desk' }],
    ['no machine id', { key: KEY_A, name: 'desk' }],
    ['a key that is no fingerprint', { key: 'sha256:xyz', machine_id: A }],
    ['no object at all', 'yes'],
  ])('a peer key answering %s preauthorizes nothing', async (_what, answered) => {
    const a = fakeLink(A, healthy(A, KEY_A, 'desk', { 'peers.key': () => answered }));
    const b = fakeLink(B, healthy(B, KEY_B, 'lab'));
    const outcome = await linkPair(end(A, 'desk', a.link), end(B, 'lab', b.link), NOW);
    expect(outcome).toEqual({ ok: false, problems: ['desk did not answer with its peer key'] });
    expect(b.calls).toEqual([]);
    expect(a.calls.map((c) => c[0])).toEqual(['peers.key']);
  });

  it('a failed second direction unlinks the first, and both problems are shown', async () => {
    const a = fakeLink(
      A,
      healthy(A, KEY_A, 'desk', {
        'peers.unlink': () => {
          throw new ControlError('timeout', 'desk did not answer in time');
        },
      }),
    );
    const b = fakeLink(
      B,
      healthy(B, KEY_B, 'lab', {
        'peers.link': () => {
          throw new ControlError('invalid_state', 'desk refused the link');
        },
      }),
    );
    const outcome = await linkPair(end(A, 'desk', a.link), end(B, 'lab', b.link), NOW);
    expect(outcome).toEqual({
      ok: false,
      problems: ['desk refused the link', 'desk did not answer in time'],
    });
    expect(a.calls.map((c) => c[0])).toEqual([
      'peers.key',
      'peers.link',
      'devices.preauthorize',
      'devices.revoke_preauth',
      'peers.unlink',
    ]);
    expect(a.calls.at(-1)?.[1]).toEqual({ machine_id: B });
  });

  it('a failed second direction that unlinks cleanly shows its own problem alone', async () => {
    const a = fakeLink(A, healthy(A, KEY_A, 'desk'));
    const b = fakeLink(
      B,
      healthy(B, KEY_B, 'lab', {
        'peers.key': () => {
          throw new ControlError('forbidden', 'this device may not administer this machine');
        },
      }),
    );
    const outcome = await linkPair(end(A, 'desk', a.link), end(B, 'lab', b.link), NOW);
    expect(outcome.problems).toEqual(['this device may not administer this machine']);
    expect(a.calls.map((c) => c[0])).toEqual(['peers.key', 'peers.link', 'peers.unlink']);
  });

  it.each<[string, Partial<LinkEnd>, string]>([
    [
      'a machine this device never paired',
      { clientId: null, pin: null },
      'lab cannot link: this device has no pinned certificate for it',
    ],
    [
      'a machine without a remote listener',
      { endpoint: null },
      'lab cannot link: it takes no remote connections',
    ],
  ])('%s sends nothing', async (_what, over, problem) => {
    const a = fakeLink(A, healthy(A, KEY_A, 'desk'));
    const b = fakeLink(B, healthy(B, KEY_B, 'lab'));
    const outcome = await linkPair(end(A, 'desk', a.link), end(B, 'lab', b.link, over), NOW);
    expect(outcome).toEqual({ ok: false, problems: [problem] });
    expect([...a.calls, ...b.calls]).toEqual([]);
  });
});

describe('unlinkPair', () => {
  it('with B offline: A unlinks, and B keeps its link until it is reconnected', async () => {
    const a = fakeLink(
      A,
      healthy(A, KEY_A, 'desk', { 'peers.unlink': () => ({ revoked_remote: false }) }),
    );
    const lists: PeerLists = { [A]: [{ machine_id: B }], [B]: null };
    const outcome = await unlinkPair(end(A, 'desk', a.link), end(B, 'lab', null), lists);
    expect(a.calls).toEqual([['peers.unlink', { machine_id: B }]]);
    expect(outcome).toEqual({
      ok: false,
      problems: [
        "lab could not be reached, so desk's access there stays until it is removed in lab's devices",
        'lab is not connected, so its link stays until it is reconnected and unlinked',
      ],
    });
  });

  it.each<[string, PeerLists | undefined, boolean]>([
    ['a direction that held no link', { [A]: [], [B]: [] }, true],
    ['an unread list, which counts as held', undefined, false],
  ])('revoked_remote false for %s', async (_what, lists, ok) => {
    const answer = healthy(A, KEY_A, 'desk', { 'peers.unlink': () => ({ revoked_remote: false }) });
    const a = fakeLink(A, answer);
    const b = fakeLink(B, answer);
    const outcome = await unlinkPair(end(A, 'desk', a.link), end(B, 'lab', b.link), lists);
    expect(outcome.ok).toBe(ok);
  });

  it('a refusal shows in the daemon words', async () => {
    const a = fakeLink(A, healthy(A, KEY_A, 'desk'));
    const b = fakeLink(
      B,
      healthy(B, KEY_B, 'lab', {
        'peers.unlink': () => {
          throw new ControlError('forbidden', 'this device may not administer this machine');
        },
      }),
    );
    const outcome = await unlinkPair(end(A, 'desk', a.link), end(B, 'lab', b.link));
    expect(outcome).toEqual({
      ok: false,
      problems: ['this device may not administer this machine'],
    });
  });
});

describe('peer lists and pair status', () => {
  const at = (ms: number) => new Date(NOW - ms).toISOString();

  it('reads only where it may, drops entries without an id, and an error reads as unknown', async () => {
    const a = fakeLink(A, () => ({
      peers: [{ machine_id: B, state: 'reachable' }, { name: 'no id' }, 7],
    }));
    const b = fakeLink(B, () => ({ nothing: true }));
    const c = fakeLink(C, () => {
      throw new ControlError('timeout', 'no answer');
    });
    const view = fakeLink(`m_${'9'.repeat(32)}`, () => ({ peers: [] }), ['view']);
    const lists = await readPeerLists([
      end(A, 'desk', a.link),
      end(B, 'lab', b.link),
      end(C, 'loft', c.link),
      end(`m_${'9'.repeat(32)}`, 'shed', view.link),
      end(`m_${'8'.repeat(32)}`, 'old', a.link, { version: '0.400.0' }),
    ]);
    expect(lists).toEqual({
      [A]: [{ machine_id: B, state: 'reachable' }],
      [B]: [],
      [C]: null,
      [`m_${'9'.repeat(32)}`]: null,
      [`m_${'8'.repeat(32)}`]: null,
    });
    expect(view.calls).toEqual([]);
  });

  const desk = end(A, 'desk', null);
  const lab = end(B, 'lab', null);
  const pair = { key: `${A}+${B}`, a: desk, b: lab, block: null };
  it.each<[string, PeerLists, string, string | null]>([
    ['a list missing', { [A]: [], [B]: null }, 'unknown', null],
    ['neither', { [A]: [], [B]: [] }, 'off', null],
    [
      'only lab links',
      { [A]: [], [B]: [{ machine_id: A }] },
      'one-sided',
      'lab links to desk, but desk does not link back',
    ],
    [
      'both, never carried',
      { [A]: [{ machine_id: B, state: 'reachable' }], [B]: [{ machine_id: A }] },
      'linked',
      'without any app open',
    ],
    [
      'both, the later carry counts',
      {
        [A]: [{ machine_id: B, state: 'reachable', last_carried_at: at(3 * 3_600_000) }],
        [B]: [{ machine_id: A, state: 'reachable', last_carried_at: at(2_000) }],
      },
      'linked',
      'without any app open · last carried just now',
    ],
    [
      'both, an unparsable time is left out',
      {
        [A]: [{ machine_id: B, last_carried_at: 'yesterday' }],
        [B]: [{ machine_id: A, last_carried_at: at(5 * 60_000) }],
      },
      'linked',
      'without any app open · last carried 5 minutes ago',
    ],
    [
      'both, each direction in trouble',
      {
        [A]: [{ machine_id: B, state: 'unreachable' }],
        [B]: [{ machine_id: A, state: 'ca_changed' }],
      },
      'linked',
      'desk cannot reach lab. desk has a new certificate: link them again',
    ],
    [
      'refused',
      { [A]: [{ machine_id: B, state: 'refused' }], [B]: [{ machine_id: A }] },
      'linked',
      'lab refused desk: link them again',
    ],
    [
      'no member',
      { [A]: [{ machine_id: B }], [B]: [{ machine_id: A, state: 'no_member' }] },
      'linked',
      'desk is no longer listed in the fleet',
    ],
    [
      'another state',
      { [A]: [{ machine_id: B, state: 'dialing' }], [B]: [{ machine_id: A }] },
      'linked',
      'desk is connecting to lab',
    ],
  ])('%s', (_what, lists, kind, status) => {
    const state = pairState(desk, lab, lists);
    expect(state.kind).toBe(kind);
    expect(pairStatus(pair, state, lists, NOW)).toBe(status);
  });

  it('a blocked pair shows its block whatever the lists say', () => {
    const lists = { [A]: [{ machine_id: B }], [B]: [] };
    const blocked = { ...pair, block: 'lab is not connected' };
    expect(pairStatus(blocked, pairState(desk, lab, lists), lists, NOW)).toBe(
      'lab is not connected',
    );
  });
});

describe('peerName', () => {
  it.each([
    ['desk', 'desk'],
    ['  desk\u2028 ', 'desk'],
    ['\u200e\u0000', 'peer'],
    [42, 'peer'],
    [`${'x'.repeat(63)} y`, 'x'.repeat(63)],
  ])('%j -> %j', (raw, name) => {
    expect(peerName(raw)).toBe(name);
  });
});
