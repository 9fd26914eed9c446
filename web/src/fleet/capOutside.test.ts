// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { checkedLine, outsideRowLine, outsideStateLine } from '../machines/fleetOutsideWords';
import {
  loadedSkills,
  outsideCounts,
  outsideRows,
  parseFleetOutside,
  tarvoOnly,
  type FleetOutside,
} from './capOutside';
import type { FleetCapabilityEntry } from './fleetCaps';

const entry = (
  kind: FleetCapabilityEntry['kind'],
  name: string,
  state: string,
  over: Partial<FleetCapabilityEntry> = {},
) => ({ key: `cap.${kind}.${name}`, name, kind, state, ...over }) as FleetCapabilityEntry;
const skills = [
  entry('skill', 'a', 'loaded'),
  entry('skill', 'b', 'loaded'),
  entry('skill', 'c', 'loaded'),
];
const on = (items: unknown[]): FleetOutside =>
  parseFleetOutside({
    on: true,
    state: 'ok',
    cli_version: '2.1.0',
    checked_at: 1,
    items,
  }) as FleetOutside;
const NOW = 1_800_000_000_000;

describe('Claude outside Tarvo', () => {
  it('draws nothing for a fleet_outside without items, or not of its shape', () => {
    expect(parseFleetOutside({ on: true, state: 'ok' })).toBeNull();
    expect(parseFleetOutside({ on: 'yes', state: 'ok', items: [] })).toBeNull();
    expect(parseFleetOutside(null)).toBeNull();
    // Items without a text name and state are dropped; a newer state is kept as it came.
    expect(
      parseFleetOutside({ on: false, state: 'paused', items: [{ name: 1, state: 'x' }] }),
    ).toEqual({
      on: false,
      state: 'paused',
      items: [],
    });
  });

  it('lists three loaded skills as one pending "Fleet skills" row while the plugin is not reported', () => {
    const outside = on([]);
    const rows = outsideRows(outside, skills);
    expect(rows.map((r) => [r.label, r.kind, r.state])).toEqual([
      ['Fleet skills', 'skills', 'not_installed_yet'],
    ]);
    expect(outsideRowLine(rows[0]!, loadedSkills(skills).length, 'B')).toBe(
      '3 skills · not installed yet',
    );
  });

  it('shows a reported hook-lint as lint, and the rest of the shared plugins as they stand', () => {
    const outside = on([
      { name: 'hook-lint', state: 'removed_outside', key: 'cap.plugin.hook-lint' },
      { name: 'tarvo-fleet-skills', state: 'installed' },
    ]);
    const entries = [
      ...skills,
      entry('plugin', 'hook-lint', 'loaded'),
      entry('plugin', 'hook-fmt', 'missing_program', { program: 'shfmt' }),
      entry('plugin', 'review', 'needs_approval'),
      entry('plugin', 'docs', 'loaded'),
    ];
    const rows = outsideRows(outside, entries);
    expect(rows.map((r) => [r.label, r.kind, outsideRowLine(r, 3, 'B')])).toEqual([
      ['lint', 'hook', 'removed outside Tarvo, so it is not put back on its own'],
      ['Fleet skills', 'skills', '3 skills · installed as one plugin, tarvo-fleet-skills'],
      ['fmt', 'hook', 'not installed · shfmt is not on this machine'],
      ['review', 'plugin', 'not installed · needs your approval'],
      ['docs', 'plugin', 'not installed yet'],
    ]);
    expect(rows[0]?.plugin).toBe('hook-lint');
    expect(rows[2]?.plugin).toBe('');
    expect(outsideCounts(outside)).toEqual({ total: 1, hooks: 0, skills: true, plugins: 0 });
  });

  it.each([
    [47 * 3_600_000, 'Checked 47 h ago'],
    [50 * 3_600_000, 'Checked 2 days ago'],
    [30_000, 'Checked just now'],
    [5 * 60_000, 'Checked 5 min ago'],
  ])('a check %i ms ago reads "%s"', (ago, line) => {
    expect(checkedLine(NOW - ago, NOW)).toBe(line);
    expect(checkedLine(Math.floor((NOW - ago) / 1000), NOW)).toBe(line);
  });

  it('words the CLI’s state from what is installed', () => {
    const outside = on([
      { name: 'hook-lint', state: 'installed' },
      { name: 'hook-fmt', state: 'updating' },
      { name: 'tarvo-fleet-skills', state: 'installed' },
      { name: 'docs', state: 'installed' },
      { name: 'gone', state: 'failed' },
    ]);
    expect(outsideStateLine(outside, outsideCounts(outside))).toBe(
      'Claude CLI 2.1.0 has 4 plugins installed from the tarvo-fleet marketplace: 2 hooks, the fleet skills and 1 plugin.',
    );
    const off = { ...outside, on: false, state: 'error', reason: 'claude exited 1' };
    expect(outsideStateLine(off, outsideCounts(off))).toBe(
      'Could not finish turning off: claude exited 1',
    );
    const done = { on: false, state: 'off', items: [] };
    expect(outsideStateLine(done, outsideCounts(done))).toBeNull();
  });

  it('keeps shared servers and rules that apply here in Tarvo’s sessions only', () => {
    expect(
      tarvoOnly([
        entry('mcp', 'files', 'loaded'),
        entry('mcp', 'off', 'declined'),
        entry('settings', 'allow', 'needs_approval', { key: 'cap.settings.allow' }),
        entry('settings', 'env', 'loaded', { key: 'cap.settings.env' }),
      ]),
    ).toEqual({ servers: ['files'], rules: true });
    expect(
      tarvoOnly([entry('settings', 'deny', 'not_targeted', { key: 'cap.settings.deny' })]),
    ).toEqual({
      servers: [],
      rules: false,
    });
  });
});
