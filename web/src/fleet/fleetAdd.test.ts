import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import type { FieldStamp } from '../records/stamps';
import type { MemberDevices } from '../workspaces/fleetApprovals';
import {
  addDone,
  addPlan,
  keepable,
  preauthExpiresAt,
  runAdd,
  WITHHELD_AHEAD,
  WITHHELD_STAMP,
  type AddLink,
  type AddPlanInput,
  type AddProgress,
} from './fleetAdd';

const FLEET = `f_${'a'.repeat(32)}`;
const OTHER_FLEET = `f_${'b'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`; // the member that was read
const C = `m_${'3'.repeat(32)}`; // the machine being added
const KEY1 = `sha256:${'1'.repeat(64)}`;
const KEY2 = `sha256:${'2'.repeat(64)}`;
const D1 = `d_${'1'.repeat(32)}`;
const D2 = `d_${'2'.repeat(32)}`;
const NOW = 1_700_000_000_000;

const hello = (scopes: string[], version = '0.700.0'): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version },
  machineId: C,
  machineName: 'C',
  scopes,
  fleet: null,
});

const stamp = (value: unknown, at = NOW - 10_000, by = A): FieldStamp => ({
  value,
  updated_at: at,
  machine_id: by,
});

const baseFields = (): Record<string, FieldStamp> => ({
  name: stamp('Empire'),
  [`member.${A}`]: stamp({ name: 'A' }),
});

const noDevices: MemberDevices = { devices: [], preauthKeys: [] };

const input = (o: Partial<AddPlanInput> = {}): AddPlanInput => ({
  fleetId: FLEET,
  fields: baseFields(),
  daemonId: C,
  settings: {},
  devices: noDevices,
  hello: hello(['view', 'terminal', 'agent', 'workspace', 'machine']),
  ...o,
});

const pairing = (name: string, key: string | undefined, scopes: string[]) => ({
  name,
  revoked: false,
  paired_at: '2026-01-01T00:00:00Z',
  scopes,
  peer: false,
  ...(key === undefined ? {} : { enroll_key: key }),
});

describe('keepable', () => {
  it.each([
    ['max_panes', true],
    ['provider_profiles', true],
    ['pane_limit', false],
    ['providers.claude.hide_cost_footer', true],
    ['providers.my-vendor_2.hide_cost_sidebar', true],
    ['providers.my vendor.hide_cost_footer', false],
    ['providers.Claude.hide_cost_footer', false],
    ['providers.claude.show_cost', false],
    ['plugins.tasks.enabled', true],
    [`plugins.${'a'.repeat(64)}.enabled`, true],
    [`plugins.${'a'.repeat(65)}.enabled`, false],
    ['plugins.tasks.tools.Run_it-2.policy', true],
    ['plugins.tasks.tools.run it.policy', false],
    [`plugins.tasks.tools.${'t'.repeat(65)}.policy`, false],
    ['claude_tools.servers.github', true],
    ['claude_tools.plugins.my plugin', true],
    ['claude_tools.servers.', false],
    [`claude_tools.plugins.${'é'.repeat(200)}`, true],
    [`claude_tools.plugins.${'x'.repeat(201)}`, false],
    ['claude_tools.servers.a\u200eb', false],
    ['claude_tools.servers.a\u2028b', false],
    ['claude_tools.servers.a\u0007b', false],
  ])('%s -> %s', (key, expected) => {
    expect(keepable(key)).toBe(expected);
  });
});

describe('addPlan settings', () => {
  it('keeps a migrated setting that differs and names its words; an equal one is a same default', () => {
    const plan = addPlan(
      input({
        fields: {
          ...baseFields(),
          'default.max_panes': stamp(64),
          'default.auto_restart': stamp(true),
        },
        settings: { max_panes: 128 },
      }),
    );
    expect(plan.keep).toEqual(['max_panes']);
    expect(plan.overrideLines).toEqual([
      { key: 'max_panes', label: 'Pane limit', own: '128', fleet: '64' },
    ]);
    expect(plan.sameDefaults.map((d) => d.key)).toEqual(['auto_restart']);
    expect(plan.fleetName).toBe('Empire');
  });

  it.each([
    [
      'a vendor with a space is not keepable: the machine takes the fleet value',
      'providers.my vendor.hide_cost_footer',
      { providers: { 'my vendor': { hide_cost_footer: false } } },
      { keep: [], unkept: ['providers.my vendor.hide_cost_footer'], own: undefined },
    ],
    [
      'a plugin switch the tree cannot show is kept with no own words',
      'plugins.tasks.enabled',
      {},
      { keep: ['plugins.tasks.enabled'], unkept: [], own: null },
    ],
    [
      'a cost switch that matches is a same default',
      'providers.claude.hide_cost_footer',
      { providers: { claude: { hide_cost_footer: true } } },
      { keep: [], unkept: [], own: undefined },
    ],
  ])('%s', (_, key, settings, expected) => {
    const plan = addPlan(
      input({ fields: { ...baseFields(), [`default.${key}`]: stamp(true) }, settings }),
    );
    expect(plan.keep).toEqual(expected.keep);
    expect(plan.unkeptDefaults.map((d) => d.key)).toEqual(expected.unkept);
    if (expected.own !== undefined) expect(plan.overrideLines[0]?.own).toBe(expected.own);
  });

  it('names a default that is not migrated by its setting and words its values', () => {
    const plan = addPlan(
      input({
        fields: {
          ...baseFields(),
          'default.providers.my vendor.hide_cost_footer': stamp(true),
          'default.plugins.tasks.enabled': stamp(false),
        },
        settings: { providers: { 'my vendor': { hide_cost_footer: false } } },
      }),
    );
    expect(plan.unkeptDefaults).toEqual([
      {
        key: 'providers.my vendor.hide_cost_footer',
        label: 'Hide cost in the composer footer (my vendor)',
        words: 'On',
      },
    ]);
    expect(plan.overrideLines).toEqual([
      { key: 'plugins.tasks.enabled', label: 'Plugin tasks is on', own: null, fleet: 'Off' },
    ]);
  });

  it('leaves absent and null defaults alone: nothing is recorded for them', () => {
    const plan = addPlan(
      input({
        fields: { ...baseFields(), 'default.max_panes': stamp(null) },
        settings: { max_panes: 5 },
      }),
    );
    expect(plan.keep).toEqual([]);
    expect(plan.sameDefaults).toEqual([]);
  });

  it('copies the carried fields with their stamps, never the joining machine own member field', () => {
    const fields = {
      ...baseFields(),
      [`member.${C}`]: stamp('none'),
      'default.max_panes': stamp(64),
      'cap.mcp.github': stamp({ x: 1 }),
    };
    const plan = addPlan(input({ fields }));
    expect(Object.keys(plan.joinFields).sort()).toEqual(
      ['default.max_panes', `member.${A}`, 'name'].sort(),
    );
    expect(plan.joinFields['default.max_panes']).toEqual(stamp(64));
  });
});

describe('addPlan devices', () => {
  const entry = (key: string, scopes: string[], extra: Record<string, unknown> = {}) => ({
    name: 'Laptop',
    key,
    scopes,
    ...extra,
  });

  it('an except already naming 32 other machines blocks the add', () => {
    const except: Record<string, string[]> = {};
    for (let i = 0; i < 32; i += 1) except[`m_${i.toString(16).padStart(32, '0')}`] = ['agent'];
    const plan = addPlan(
      input({
        fields: {
          ...baseFields(),
          [`device.${D1}`]: stamp(entry(KEY1, ['agent', 'view'], { except })),
        },
        devices: { devices: [pairing('Laptop', KEY1, ['view'])], preauthKeys: [] },
      }),
    );
    expect(plan.unkeepableDevices).toEqual(['Laptop']);
    expect(plan.deviceUpdates).toEqual([]);
  });

  it('rewrites a paired device so it keeps exactly what it holds on the machine', () => {
    const plan = addPlan(
      input({
        fields: {
          ...baseFields(),
          [`device.${D1}`]: stamp(entry(KEY1, ['agent', 'terminal', 'view'])),
        },
        devices: {
          devices: [pairing('Laptop', KEY1, ['view', 'agent', 'machine'])],
          preauthKeys: [],
        },
      }),
    );
    expect(plan.deviceUpdates).toHaveLength(1);
    expect(plan.deviceUpdates[0]?.value).toEqual({
      name: 'Laptop',
      key: KEY1,
      scopes: ['view', 'terminal', 'agent'],
      except: { [C]: ['terminal'] },
      extra: { [C]: ['machine'] },
    });
    expect(plan.deviceUpdates[0]?.scopes).toEqual(['view', 'agent', 'machine']);
  });

  it('a device paired twice with different access is a split key, left as it is', () => {
    const plan = addPlan(
      input({
        fields: { ...baseFields(), [`device.${D1}`]: stamp(entry(KEY1, ['agent', 'view'])) },
        devices: {
          devices: [pairing('Laptop', KEY1, ['view']), pairing('Laptop', KEY1, ['view', 'agent'])],
          preauthKeys: [],
        },
      }),
    );
    expect(plan.splitKeys).toEqual([{ name: 'Laptop', key: KEY1 }]);
    expect(plan.deviceUpdates).toEqual([]);
  });

  it.each([
    ['held scopes cap it', ['view', 'agent'], ['view', 'agent']],
    ['only view held', ['view'], ['view']],
    ['nothing of it held', [], []],
  ])('preauthorizes a device not paired there only with scopes held: %s', (_, held, expected) => {
    const plan = addPlan(
      input({
        fields: {
          ...baseFields(),
          [`device.${D2}`]: stamp({
            name: 'Phone',
            key: KEY2,
            scopes: ['agent', 'machine', 'view'],
          }),
        },
        hello: hello(held),
      }),
    );
    expect(plan.preauths).toEqual(
      expected.length === 0 ? [] : [{ key: KEY2, name: 'Phone', scopes: expected }],
    );
  });

  it('leaves a key with a pending preauthorization, a revoked key and a code pairing alone', () => {
    const plan = addPlan(
      input({
        fields: {
          ...baseFields(),
          [`device.${D1}`]: stamp({ name: 'Old', key: KEY1, revoked: true }),
          [`device.${D2}`]: stamp({ name: 'Phone', key: KEY2, scopes: ['view'] }),
        },
        devices: {
          devices: [pairing('Old', KEY1, ['view']), pairing('Code', undefined, ['view'])],
          preauthKeys: [KEY2],
        },
      }),
    );
    expect(plan.preauths).toEqual([]);
    expect(plan.revokedHere).toEqual(['Old']);
    expect(plan.ownPairings).toEqual(['Code']);
  });
});

// ---- the run, against a small fake daemon -------------------------------------------------------------

interface Fake {
  link: AddLink;
  calls: { type: string; params: Record<string, unknown> }[];
}

type Handler = (params: Record<string, unknown>, fake: Fake) => unknown;

function fakeMachine(
  machineId: string,
  daemonId: string,
  handlers: Record<string, Handler | Handler[]>,
): Fake {
  const fake: Fake = {
    calls: [],
    link: {
      machineId,
      name: machineId,
      daemonId,
      request: async (type: string, params: Record<string, unknown> = {}) => {
        fake.calls.push({ type, params });
        const h = handlers[type];
        const handler = Array.isArray(h) ? (h.length > 1 ? h.shift() : h[0]) : h;
        if (handler === undefined)
          throw new ControlError('bad_request', `unknown request type ${type}`);
        return handler(params, fake);
      },
    },
  };
  return fake;
}

const noFleet: Handler = () => ({ fleet: null });
const inFleet =
  (fields: Record<string, FieldStamp>, id = FLEET): Handler =>
  () => ({ fleet: { id, fields } });

/** A join as a daemon answers it: the sent fields, its own member field stamped by itself. */
const joinAnswer =
  (o: { kept?: unknown; ownStamp?: Partial<FieldStamp> } = {}): Handler =>
  (params) => {
    const fleet = params.fleet as { fields: Record<string, FieldStamp> };
    const fields: Record<string, unknown> = {};
    for (const [f, s] of Object.entries(fleet.fields))
      fields[f] = { ...s, machine_id: s.machine_id ?? C };
    fields[`member.${C}`] = { value: { name: 'C' }, updated_at: NOW, machine_id: C, ...o.ownStamp };
    return {
      fleet: { id: FLEET, fields },
      kept: 'kept' in o ? o.kept : [...(params.keep as string[])].sort(),
    };
  };

const carryOk: Handler = () => ({ fleet: { id: FLEET, fields: {} }, accepted: {} });

const planWithKeep = () =>
  addPlan(
    input({
      fields: { ...baseFields(), 'default.max_panes': stamp(64) },
      settings: { max_panes: 128 },
    }),
  );

const setsOf = (fake: Fake) => fake.calls.filter((c) => c.type === 'fleet.set');

describe('runAdd', () => {
  it('joins with keep in one step and carries the machine own entry to the members', async () => {
    const plan = planWithKeep();
    const c = fakeMachine('c', C, { 'fleet.get': noFleet, 'fleet.set': joinAnswer() });
    const a = fakeMachine('a', A, { 'fleet.set': carryOk });
    const progress = await runAdd(c.link, [a.link], plan, null, NOW);
    expect(setsOf(c)[0]?.params.keep).toEqual(['max_panes']);
    expect(progress.joined).toBe(true);
    expect(Object.keys(progress.carried)).toEqual([`member.${C}`]);
    expect(setsOf(a)[0]?.params).toEqual({
      fleet: { id: FLEET, fields: progress.carried },
      carry: true,
    });
    expect(addDone(plan, progress)).toBe(true);
  });

  it.each([
    ['kept missing', undefined],
    ['kept short', []],
  ])('a reply with %s stops with the update sentence and writes nothing more', async (_, kept) => {
    const plan = planWithKeep();
    const c = fakeMachine('c', C, { 'fleet.get': noFleet, 'fleet.set': joinAnswer({ kept }) });
    const a = fakeMachine('a', A, { 'fleet.set': carryOk });
    const first = await runAdd(c.link, [a.link], plan, null, NOW);
    expect(first.failed.c).toBe(
      "c's daemon did not keep its own settings, so update it and try again.",
    );
    expect(first.wholeFailure).toBe(true);
    const again = await runAdd(c.link, [a.link], plan, first, NOW + 1);
    expect(setsOf(c)).toHaveLength(1);
    expect(a.calls).toEqual([]);
    expect(again).toBe(first);
    expect(addDone(plan, again)).toBe(false);
  });

  it('a lost join, then the machine reports this fleet: counted as joined, never joined twice', async () => {
    const plan = planWithKeep();
    const landed = { ...plan.joinFields, [`member.${C}`]: stamp({ name: 'C' }, NOW, C) };
    const c = fakeMachine('c', C, {
      'fleet.get': [noFleet, inFleet(landed)],
      'fleet.set': () => {
        throw new ControlError('timeout', 'the machine did not answer in time');
      },
    });
    const a = fakeMachine('a', A, { 'fleet.set': carryOk });
    const first = await runAdd(c.link, [a.link], plan, null, NOW);
    expect(first.joinUnknown).toBe(true);
    expect(first.joined).toBe(false);
    const second = await runAdd(c.link, [a.link], plan, first, NOW + 1000);
    expect(second.joined).toBe(true);
    expect(setsOf(c)).toHaveLength(1);
    expect(second.carried[`member.${C}`]).toEqual(landed[`member.${C}`]);
    expect(second.carriedTo).toEqual(['a']);
  });

  it('a lost join, then the machine reports no fleet: the review is read again before any join', async () => {
    const plan = planWithKeep();
    const c = fakeMachine('c', C, {
      'fleet.get': noFleet,
      'fleet.set': () => {
        throw new Error('the connection closed');
      },
    });
    const first = await runAdd(c.link, [], plan, null, NOW);
    expect(first.joinUnknown).toBe(true);
    const second = await runAdd(c.link, [], plan, first, NOW + 1);
    expect(second.needsReview).toBe(true);
    expect(setsOf(c)).toHaveLength(1);
  });

  it('a daemon refusal is no lost join: the join is known not to have landed', async () => {
    const plan = planWithKeep();
    const c = fakeMachine('c', C, {
      'fleet.get': noFleet,
      'fleet.set': () => {
        throw new ControlError('invalid_state', 'busy with another join');
      },
    });
    const first = await runAdd(c.link, [], plan, null, NOW);
    expect(first.joinUnknown).toBe(false);
    expect(first.failed.c).toBe('busy with another join');
  });

  it('join_refused naming a device update: the machine was not added, with the device named', async () => {
    const plan = addPlan(
      input({
        fields: {
          ...baseFields(),
          [`device.${D1}`]: stamp({ name: 'Laptop', key: KEY1, scopes: ['agent', 'view'] }),
        },
        devices: { devices: [pairing('Laptop', KEY1, ['view'])], preauthKeys: [] },
      }),
    );
    const field = `device.${D1}`;
    const c = fakeMachine('c', C, {
      'fleet.get': noFleet,
      'fleet.set': () => {
        throw new ControlError('invalid_state', 'join refused', {
          reason: 'join_refused',
          refused: { [field]: 'extra not supported', 'default.max_panes': 'over_cap' },
        });
      },
    });
    const a = fakeMachine('a', A, { 'fleet.set': carryOk });
    const progress = await runAdd(c.link, [a.link], plan, null, NOW);
    expect(progress.joined).toBe(false);
    expect(progress.wholeFailure).toBe(true);
    expect(progress.failed.c).toBe(
      "c could not keep Laptop's access, so it was not added: extra not supported",
    );
    expect(progress.joinRefused).toEqual({ 'default.max_panes': 'the fleet record is full there' });
    expect(a.calls).toEqual([]);
  });

  it.each([
    ['stamped ahead of this clock', { updated_at: NOW + 2 * 60 * 60 * 1000 }, WITHHELD_AHEAD],
    ['stamped by another machine', { machine_id: A }, WITHHELD_STAMP],
  ])('a carried field %s is withheld, not carried', async (_, ownStamp, why) => {
    const plan = planWithKeep();
    const c = fakeMachine('c', C, { 'fleet.get': noFleet, 'fleet.set': joinAnswer({ ownStamp }) });
    const a = fakeMachine('a', A, { 'fleet.set': carryOk });
    const progress = await runAdd(c.link, [a.link], plan, null, NOW);
    expect(progress.joined).toBe(true);
    expect(progress.carryWithheld).toEqual({ [`member.${C}`]: why });
    expect(progress.carried).toEqual({});
    expect(a.calls).toEqual([]);
  });

  it('sends a device update as a new change stamped after the stored one', async () => {
    const ahead = NOW + 5000;
    const plan = addPlan(
      input({
        fields: {
          ...baseFields(),
          [`device.${D1}`]: stamp({ name: 'Laptop', key: KEY1, scopes: ['agent', 'view'] }, ahead),
          [`device.${D2}`]: stamp({ name: 'Phone', key: KEY2, scopes: ['agent', 'view'] }, NOW - 5),
        },
        devices: {
          devices: [pairing('Laptop', KEY1, ['view']), pairing('Phone', KEY2, ['view'])],
          preauthKeys: [],
        },
      }),
    );
    const c = fakeMachine('c', C, { 'fleet.get': noFleet, 'fleet.set': joinAnswer() });
    const progress = await runAdd(c.link, [], plan, null, NOW);
    const sent = (setsOf(c)[0]?.params.fleet as { fields: Record<string, FieldStamp> }).fields;
    expect(sent[`device.${D1}`]?.updated_at).toBe(ahead + 1);
    expect(sent[`device.${D2}`]?.updated_at).toBe(NOW);
    expect(sent[`device.${D1}`]?.machine_id).toBeUndefined();
    expect(Object.keys(progress.carried).sort()).toEqual(
      [`device.${D1}`, `device.${D2}`, `member.${C}`].sort(),
    );
  });

  it('drops a refused field the daemon names and joins once more without it', async () => {
    const plan = planWithKeep();
    let tries = 0;
    const c = fakeMachine('c', C, {
      'fleet.get': noFleet,
      'fleet.set': (params, fake) => {
        tries += 1;
        if (tries === 1) throw new ControlError('bad_request', 'name too long', { field: 'name' });
        return joinAnswer()(params, fake);
      },
    });
    const progress = await runAdd(c.link, [], plan, null, NOW);
    expect(progress.joined).toBe(true);
    expect(progress.joinRefused).toEqual({ name: 'name too long' });
    const second = setsOf(c)[1]?.params.fleet as { fields: Record<string, unknown> };
    expect(Object.keys(second.fields)).not.toContain('name');
  });

  it('a machine in another fleet is never written', async () => {
    const c = fakeMachine('c', C, {
      'fleet.get': inFleet({}, OTHER_FLEET),
      'fleet.set': joinAnswer(),
    });
    const progress = await runAdd(c.link, [], planWithKeep(), null, NOW);
    expect(progress.failed.c).toBe('c is already in a fleet');
    expect(setsOf(c)).toEqual([]);
  });

  it('preauthorizes the planned devices, and on a retry drops keys paired there since', async () => {
    const plan = addPlan(
      input({
        fields: {
          ...baseFields(),
          [`device.${D1}`]: stamp({ name: 'Laptop', key: KEY1, scopes: ['view'] }),
          [`device.${D2}`]: stamp({ name: 'Phone', key: KEY2, scopes: ['view'] }),
        },
      }),
    );
    const c = fakeMachine('c', C, {
      'fleet.get': [noFleet, inFleet({ [`member.${C}`]: stamp({ name: 'C' }, NOW, C) })],
      'fleet.set': joinAnswer(),
      'devices.preauthorize': [
        () => ({ ok: true }),
        () => {
          throw new ControlError('internal', 'disk full');
        },
      ],
      'devices.list': () => ({
        devices: [pairing('Phone', KEY2, ['view'])],
        preauthorizations: [],
      }),
    });
    const first = await runAdd(c.link, [], plan, null, NOW);
    expect(first.preauthorized).toEqual([KEY1]);
    expect(first.failed.c).toBe('disk full');
    const auth = c.calls.find((x) => x.type === 'devices.preauthorize');
    expect(auth?.params).toEqual({
      key: KEY1,
      name: 'Laptop',
      scopes: ['view'],
      expires_at: preauthExpiresAt(NOW),
    });
    const second: AddProgress = await runAdd(c.link, [], plan, first, NOW + 1);
    expect(second.preauthDropped).toEqual([KEY2]);
    expect(second.failed).toEqual({});
  });
});

describe('preauthExpiresAt', () => {
  it('is seven days less a minute', () => {
    expect(preauthExpiresAt(0)).toBe(7 * 24 * 60 * 60 * 1000 - 60_000);
  });
});
