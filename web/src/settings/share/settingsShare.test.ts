import { describe, expect, it } from 'vitest';
import type { FieldStamp } from '../../records/stamps';
import { contentField, shareableItem } from './contentShare';
import { nextSteps } from './nextSteps';
import {
  chipCut,
  envSection,
  fitsRule,
  isOneOffRule,
  isReservedEnvName,
  localRules,
  permissionBlock,
  readSettingsValue,
  rulesToShare,
  type ShareMachinesValue,
} from './settingsShare';
import {
  answerOf,
  machinesChangeFits,
  memberVersions,
  readShareFleet,
  refusalSentence,
  settingsShareFits,
} from './shareFleet';
import * as W from './shareWords';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 5, machine_id: A });

describe('one-off rules', () => {
  it.each([
    ['Bash(git commit -m "fix the build")', true],
    ["Bash(echo 'hi')", true],
    ['Read(/etc/hosts)', true],
    ['Edit(~/notes/today.md)', true],
    ['Bash(cat C:\\temp\\log.txt)', true],
    ['Bash(git show 3f2a9c1)', true],
    ['Bash(git show abcdefa)', false],
    ['Bash(npm run test -- --watch)', false],
    ['Bash(git push:*)', false],
    ['Read(src/**)', false],
  ])('%s is one-off: %s', (rule, oneOff) => {
    expect(isOneOffRule(rule)).toBe(oneOff);
  });
});

describe('the limits of a rule and the reserved names', () => {
  it.each([
    ['x'.repeat(512), true],
    ['x'.repeat(513), false],
    ['Bash(a\u0007b)', false],
    ['Bash(a\u200eb)', false],
    ['', false],
  ])('a rule of %#: fits %s', (rule, fits) => expect(fitsRule(rule)).toBe(fits));

  it.each([
    ['TARVO_MACHINE', true],
    ['tarvo_machine', true],
    ['anthropic_api_key', true],
    ['CLAUDE_CODE_OAUTH_TOKEN', true],
    ['CLAUDE_CONFIG_DIR', true],
    ['CLAUDE_CODE_USE_BEDROCK', false],
    ['HTTP_PROXY', false],
  ])('%s is reserved: %s', (name, reserved) => expect(isReservedEnvName(name)).toBe(reserved));
});

describe('a permission block against the fleet copy', () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => `Bash(tool-${i})`);
  it.each([
    [200, true, false],
    [201, false, true],
  ])('%i shareable rules: share offered %s, over the cap %s', (n, canShare, overCap) => {
    const state = permissionBlock('deny', many(n), null, true, false);
    expect([state.canShare, state.overCap]).toEqual([canShare, overCap]);
    if (overCap)
      expect(W.tooManyRules(state.toShare.length)).toBe(
        '201 rules is more than a list can share (200). Leave out one-off rules or remove some.',
      );
  });

  it('leaves one-offs out unless the fleet already holds them, and counts what a share drops', () => {
    const local = ['Bash(git status)', 'Read(/etc/hosts)', 'Read(~/x)'];
    const shared = {
      list: 'allow' as const,
      items: ['Read(~/x)', 'Bash(ls)'],
      machines: 'all' as const,
    };
    expect(rulesToShare(local, shared.items, true)).toEqual(['Bash(git status)', 'Read(~/x)']);
    expect(rulesToShare(local, shared.items, false)).toEqual(local);
    const state = permissionBlock('allow', local, shared, true, false);
    expect(state.oneOffs).toEqual(['Read(/etc/hosts)']);
    expect(state.removed).toBe(1);
    expect(state.canShare).toBe(true);
  });

  it('offers nothing when the list is the fleet copy, or when the machine cut its list', () => {
    const local = ['Bash(git status)'];
    const same = { list: 'deny' as const, items: ['Bash(git status)'], machines: 'all' as const };
    expect(permissionBlock('deny', local, same, true, false)).toMatchObject({
      differs: false,
      canShare: false,
    });
    expect(permissionBlock('deny', local, null, true, true).canShare).toBe(false);
  });

  it.each([
    [8, 8, 0],
    [9, 6, 3],
  ])('%i rules draw %i chips and "and %i more"', (n, shown, more) => {
    const cut = chipCut(many(n));
    expect([cut.shown.length, cut.more]).toEqual([shown, more]);
  });

  it('reads the user and local lists as one, each rule once', () => {
    const permissions = { allow: ['A', 'B'], deny: [], ask: [], local_allow: ['B', 'C'] };
    expect(localRules(permissions, 'allow')).toEqual(['A', 'B', 'C']);
  });

  it.each([
    [1, 'Deny · 1 rule'],
    [2, 'Deny · 2 rules'],
  ])('titles %i as %s', (n, title) => expect(W.blockTitle('deny', n)).toBe(title));
});

describe('the environment section', () => {
  it('never picks a reserved name and carries shared names first, then the picked', () => {
    const shared = { list: 'env' as const, items: ['GH_HOST'], machines: 'all' as const };
    const state = envSection(
      ['HTTP_PROXY', 'ANTHROPIC_MODEL', 'GH_HOST'],
      shared,
      new Set(['HTTP_PROXY', 'ANTHROPIC_MODEL']),
    );
    expect(state.rows.find((r) => r.name === 'ANTHROPIC_MODEL')?.reserved).toBe(true);
    expect(state.toShare).toEqual(['GH_HOST', 'HTTP_PROXY']);
    expect(state.canShare).toBe(true);
  });

  it('offers a share again for a shrink: the fleet holds a name this machine dropped', () => {
    const shared = { list: 'env' as const, items: ['OLD', 'GH_HOST'], machines: 'all' as const };
    const state = envSection(['GH_HOST'], shared, new Set());
    expect([state.shrink, state.removed, state.canShare, state.toShare]).toEqual([
      true,
      1,
      true,
      ['GH_HOST'],
    ]);
  });

  it('refuses more than 64 names', () => {
    const names = Array.from({ length: 65 }, (_, i) => `N${i}`);
    expect(envSection(names, null, new Set(names)).overCap).toBe(true);
  });
});

describe('reading the fleet', () => {
  it.each([
    ['a tombstone', 'none', null],
    ['an empty list', { rules: [], machines: 'all' }, null],
    ['a bad machine list', { rules: ['x'], machines: ['me'] }, null],
    ['a list', { rules: ['x'], machines: [B], shared_from: A }, ['x']],
  ])('reads %s', (_what, value, items) => {
    expect(readSettingsValue({ 'cap.settings.deny': stamp(value) }, 'deny')?.items ?? null).toEqual(
      items,
    );
  });

  it('names the fleet and lists its members, not its asks', () => {
    const fleet = readShareFleet({
      fleet: {
        id: `f_${'1'.repeat(32)}`,
        fields: {
          name: stamp('Home'),
          [`member.${A}`]: stamp({ name: 'desk' }),
          [`member.${B}`]: stamp({ name: 'laptop', asking: true }),
        },
      },
    });
    expect(fleet?.name).toBe('Home');
    expect(fleet?.members.map((m) => m.name)).toEqual(['desk']);
    expect(readShareFleet({ fleet: null })).toBeNull();
  });

  it('tells members too old for shared settings from ones it cannot confirm', () => {
    const members = [
      { machineId: A, name: 'desk' },
      { machineId: B, name: 'laptop' },
      { machineId: C, name: 'nas' },
    ];
    const hello = (version: string) => ({ name: 'd', protocol: 2, build: { version } });
    const hellos = new Map([
      [A, hello('0.700.0')],
      [B, hello('0.699.9')],
    ]);
    expect(memberVersions(members, hellos)).toEqual({ tooOld: ['laptop'], unknown: ['nas'] });
    // A development build (no x.y.z version) is current.
    hellos.set(C, hello('0.0.0-dev'));
    expect(memberVersions(members, hellos)).toEqual({ tooOld: ['laptop'], unknown: [] });
  });

  it.each([
    ['bad_request', 'rules', W.ITEMS_GONE],
    ['bad_request', 'names', W.ITEMS_GONE],
    ['bad_request', 'machines', W.MEMBER_TOO_OLD],
    ['over_cap', undefined, W.FLEET_FULL],
    ['forbidden', undefined, W.NOT_SHARED_LIST],
  ])('words a %s refusal on %s', (code, field, text) => {
    expect(refusalSentence(code, field)).toBe(text);
  });

  it.each([
    [{ accepted: { f: true }, refused: {} }, 'ok'],
    [{ accepted: { f: false }, refused: {} }, 'raced'],
    [{ accepted: { f: false }, refused: { f: 'over_cap' } }, 'refused'],
    [{ refused: {} }, 'unread'],
    [null, 'unread'],
  ])('reads an answer %#', (reply, kind) => expect(answerOf(reply, 'f').kind).toBe(kind));
});

describe('content items', () => {
  it.each([
    ['skill', 'explain', 'cap.skill.explain'],
    ['plugin', 'review-kit@market', 'cap.plugin.review-kit'],
    ['plugin', 'lint', 'cap.plugin.lint'],
    ['skill', 'Explain', null],
    ['skill', 'x'.repeat(65), null],
  ] as const)('a %s %s writes %s', (kind, name, field) => {
    expect(contentField(kind, name)).toBe(field);
  });

  it.each([
    ['TARVO-helper', false],
    ['tarvo', false],
    ['explain', true],
  ])('%s is offered: %s', (name, offered) => expect(shareableItem('skill', name)).toBe(offered));
});

describe('next steps after a share', () => {
  const members = [
    { machineId: A, name: 'desk' },
    { machineId: B, name: 'laptop' },
    { machineId: C, name: 'nas' },
  ];
  it('lists the sharing machine too for an allow list', () => {
    expect(nextSteps('allow', 'all', members, A).map((s) => [s.name, s.muted])).toEqual([
      ['desk', false],
      ['laptop', false],
      ['nas', false],
    ]);
  });
  it('mutes the sharing machine for a skill and skips machines not targeted', () => {
    expect(nextSteps('skill', [A, B], members, A).map((s) => [s.name, s.text])).toEqual([
      ['desk', W.NOTHING_TO_DO],
      ['laptop', W.WAITS_APPROVAL],
    ]);
  });
  it.each(['deny', 'ask', 'env'] as const)('lists nothing for %s', (kind) => {
    expect(nextSteps(kind, 'all', members, A)).toEqual([]);
  });
  it('lists nothing when the sharing machine is unknown', () => {
    expect(nextSteps('allow', 'all', members, undefined)).toEqual([]);
  });
});

describe('the size of a shared list against the record value cap', () => {
  const rules = (n: number, fill = 'x') =>
    Array.from({ length: n }, (_, i) => `Bash(${fill.repeat(290)}-${i})`);
  it.each([
    ['20 rules of about 300 bytes', rules(20), 'all', true],
    ['100 rules of about 300 bytes', rules(100), 'all', true],
    ['110 rules of about 300 bytes', rules(110), 'all', false],
    ['20 rules of "<", six bytes each as encoded', rules(20, '<'), 'all', false],
    ['100 rules and every member named', rules(100), [A, B, C], true],
  ] as const)('%s fits: %s', (_what, items, machines, fits) => {
    expect(settingsShareFits('deny', items, machines as ShareMachinesValue, A)).toBe(fits);
  });

  it('counts a Machines change on the value held', () => {
    const held = { rules: rules(108), machines: 'all', shared_from: A, shared_by: 'desk' };
    expect(machinesChangeFits('deny', held, 'all')).toBe(true);
    expect(machinesChangeFits('deny', held, [A, B, C])).toBe(false);
  });
});
