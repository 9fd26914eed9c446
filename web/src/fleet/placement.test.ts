// @vitest-environment node
import type { MachineResources } from '../machines/resources';
import {
  noPickReason,
  suggestMachine,
  suggestionText,
  summarizeCatalog,
  tarvoPicksLine,
  tarvoPicksUnchecked,
  uncheckedPick,
  type PlacementCandidate,
} from './placement';

const res = (cpus: number, load?: number, memFree?: number, gpus = 0): MachineResources => ({
  cpus,
  ...(load !== undefined ? { load } : {}),
  ...(memFree !== undefined ? { mem_total: 64, mem_free: memFree } : {}),
  gpus: Array.from({ length: gpus }, () => ({ vendor: 'NVIDIA', model: 'RTX 4090' })),
});
const ready = { claude: { installed: true, signedIn: true } };
const at = (
  id: string,
  resources?: MachineResources,
  clis: PlacementCandidate['clis'] = ready,
) => ({
  id,
  ...(clis !== undefined ? { clis } : {}),
  ...(resources !== undefined ? { resources } : {}),
});
const claude = { vendor: 'claude', needsGpu: false };

describe('the placement rule', () => {
  it('reads a catalog: installed unless missing, signed in only from an auth block', () => {
    expect(
      summarizeCatalog({
        claude: { command: { missing: true }, auth: { signed_in: false } },
        codex: { command: {} },
        gemini: { auth: { signed_in: 'yes' } },
        ['__proto__']: { command: {} },
      }),
    ).toEqual({
      claude: { installed: false, signedIn: false },
      codex: { installed: true },
      gemini: { installed: true, signedIn: false },
    });
    expect(summarizeCatalog(null)).toEqual({});
  });

  it.each([
    [
      'the least busy by load per CPU',
      [at('a', res(4, 2)), at('b', res(1, 1))],
      'a',
      ['least busy'],
    ],
    [
      'more free memory on equal busyness',
      [at('a', res(2, 1, 4)), at('b', res(4, 2, 8))],
      'b',
      ['least busy'],
    ],
    [
      'list order when all else is equal',
      [at('a', res(2, 1, 4)), at('b', res(2, 1, 4))],
      'a',
      ['least busy'],
    ],
    ['one eligible machine is only signed in', [at('a', res(2, 1)), at('b')], 'a', ['signed in']],
    ['an unknown load is never least busy', [at('a', res(2)), at('b', res(2))], 'a', ['signed in']],
    [
      'a machine whose CLI is signed out is passed over',
      [at('a', res(8, 0), { claude: { installed: true, signedIn: false } }), at('b', res(1, 1))],
      'b',
      ['signed in'],
    ],
    [
      'a machine with no auth block is not eligible',
      [at('a', res(8, 0), { claude: { installed: true } })],
      null,
      [],
    ],
  ] as const)('%s', (_, candidates, machineId, reasons) => {
    const got = suggestMachine(candidates, claude);
    expect(got).toEqual(machineId === null ? null : { machineId, reasons });
  });

  it('puts the GPU first, and says reachable for a terminal', () => {
    const gpu = { needsGpu: true };
    expect(suggestMachine([at('a', res(8, 0)), at('b', res(8, 4, 1, 1))], gpu)).toEqual({
      machineId: 'b',
      reasons: ['has a GPU', 'reachable'],
    });
    expect(suggestMachine([at('a', res(8, 0))], { needsGpu: false })?.reasons).toEqual([
      'reachable',
    ]);
  });

  it('words the pick and the suggestion', () => {
    const s = { machineId: 'b', reasons: ['has a GPU', 'least busy'] };
    expect(tarvoPicksLine(s, 'far box', { vendorLabel: 'Claude' })).toBe(
      'Tarvo picks: far box (Claude signed in, has a GPU, least busy)',
    );
    expect(tarvoPicksLine({ machineId: 'b', reasons: ['reachable'] }, 'far box', {})).toBe(
      'Tarvo picks: far box (reachable)',
    );
    expect(tarvoPicksUnchecked('far box')).toBe('Tarvo picks: far box (not checked yet)');
    expect(suggestionText(s, 'b', 'far box')).toBe('Suggested: has a GPU, least busy');
    expect(suggestionText(s, 'a', 'far box')).toBe('Suggested: far box (has a GPU, least busy)');
  });

  it('picks an unchecked machine, staying where the sheet is when it may', () => {
    const unknown = at('a', undefined, { claude: { installed: true } });
    const out = at('b', res(2, 0), { claude: { installed: true, signedIn: false } });
    const later = at('c', undefined, undefined);
    expect(uncheckedPick([out, unknown, later], claude)).toBe('a');
    expect(uncheckedPick([out, unknown, later], claude, 'c')).toBe('c');
    expect(uncheckedPick([out, unknown, later], claude, 'b')).toBe('a');
  });

  it.each([
    ['no candidate', [], claude, 'No machine that has api is connected'],
    [
      'the CLI missing everywhere',
      [at('a', res(1), { claude: { installed: false } })],
      claude,
      'Claude is not installed on any machine that has api',
    ],
    [
      'signed out everywhere',
      [at('a', res(1), { claude: { installed: true, signedIn: false } })],
      claude,
      'Claude is not signed in on any machine that has api',
    ],
    ['no GPU anywhere', [at('a', res(1))], { needsGpu: true }, 'No machine that has api has a GPU'],
    ['one not known yet', [at('a', undefined, undefined)], { needsGpu: true }, null],
  ] as const)('says why nothing is picked: %s', (_, candidates, needs, want) => {
    expect(noPickReason(candidates, needs, { vendorLabel: 'Claude', project: 'api' })).toBe(want);
  });
});
