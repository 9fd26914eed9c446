import { describe, expect, it } from 'vitest';
import type { FieldStamp } from '../../records/stamps';
import {
  CAP_BUDGET,
  CAP_BUDGET_OLD,
  capBudgetFor,
  capUsage,
  encodedBytes,
  everyMemberCurrent,
  shareFits,
  trimToBytes,
} from './capBudget';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1, machine_id: A });

describe('the shared tools budget', () => {
  it.each([
    ['plain', { a: 'x' }, 9],
    ['escaped', { a: '<&>' }, 26],
    ['line separator', { a: '\u2028' }, 14],
    ['multi-byte', { a: 'é' }, 10],
  ])('counts a %s value as the daemon encodes it', (_what, value, bytes) => {
    expect(encodedBytes(value)).toBe(bytes);
  });

  it('counts live tool fields only: not tombstones, not settings lists, not members', () => {
    const usage = capUsage({
      'cap.skill.a': stamp({ digest: 'd', machines: 'all' }),
      'cap.skill.gone': stamp('none'),
      'cap.settings.deny': stamp({ rules: ['x'], machines: 'all' }),
      [`member.${A}`]: stamp({ name: 'desk' }),
    });
    expect([...usage.keys()]).toEqual(['cap.skill.a']);
  });

  it('lets a share again free the bytes of the copy it replaces', () => {
    const usage = new Map([
      ['cap.skill.a', 40_000],
      ['cap.skill.b', 25_000],
    ]);
    expect(shareFits(usage, 'cap.skill.a', 40_500, CAP_BUDGET_OLD)).toBe(true);
    expect(shareFits(usage, 'cap.skill.c', 600, CAP_BUDGET_OLD)).toBe(false);
    expect(shareFits(usage, 'cap.skill.c', 600, CAP_BUDGET)).toBe(true);
  });

  it.each([
    [['0.671.0', '0.700.0'], true],
    [['0.670.9', '0.700.0'], false],
    [['0.700.0', undefined], false],
  ])('members on %j are current: %s', (versions, current) => {
    const members = [
      { machineId: A, name: 'desk' },
      { machineId: B, name: 'laptop' },
    ];
    const hellos = new Map(
      versions.flatMap((v, i) =>
        v === undefined
          ? []
          : [[members[i]!.machineId, { name: 'd', protocol: 2, build: { version: v } }] as const],
      ),
    );
    expect(everyMemberCurrent(members, hellos)).toBe(current);
    expect(capBudgetFor(current)).toBe(current ? CAP_BUDGET : CAP_BUDGET_OLD);
  });

  it('counts two same-named plugins as one field, and leaves out by count past the field limit', () => {
    const fields: Record<string, FieldStamp> = {};
    for (let i = 0; i < 127; i++) fields[`cap.skill.s-${i}`] = stamp({ machines: 'all' });
    const facts = { digest: 'd'.repeat(64), size: 1, files: 1, exec: 0 };
    const trimmed = trimToBytes(
      [
        { item: { kind: 'plugin', name: 'lint@tools' }, facts },
        { item: { kind: 'plugin', name: 'lint@other' }, facts },
        { item: { kind: 'skill', name: 'extra' }, facts },
      ],
      fields,
      'all',
      A,
      CAP_BUDGET_OLD,
    );
    expect(trimmed.fit.map((i) => i.name)).toEqual(['lint@tools', 'lint@other']);
    expect(trimmed.byCount.map((i) => i.name)).toEqual(['extra']);
    expect(trimmed.bySize).toEqual([]);
  });

  it('leaves out by size an item too large for the bytes left, and weighs an id list over "all"', () => {
    const big = { description: 'x'.repeat(65_300) };
    const facts = { digest: 'd'.repeat(64), size: 1, files: 1, exec: 0 };
    const fields = { 'cap.skill.big': stamp(big) };
    const all = trimToBytes(
      [{ item: { kind: 'skill', name: 'one' }, facts }],
      fields,
      'all',
      A,
      CAP_BUDGET_OLD,
    );
    const listed = trimToBytes(
      [{ item: { kind: 'skill', name: 'one' }, facts }],
      fields,
      [A, B],
      A,
      CAP_BUDGET_OLD,
    );
    expect([all.fit.length, listed.bySize.length]).toEqual([1, 1]);
  });
});
