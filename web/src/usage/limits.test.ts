import { describe, expect, it } from 'vitest';
import type { MachineState } from '../core/types/machineState';
import type { ProfileCredit } from './credits';
import {
  accountBlock,
  accountVendors,
  creditProviderId,
  drawsWindows,
  initialLimitsVendor,
  limitsProviders,
  limitsSource,
  limitWindows,
  nextProvider,
  type LimitsSide,
} from './limits';

const win = (used: number) => ({ used_pct: used, resets_at: 2_000_000_000 });
const credit: ProfileCredit = {
  balance_usd: 40,
  monthly_usd: 100,
  reset_day: 1,
  resets_at: 0,
  observed_at: 1,
  counted_usd: 0,
};
const profile = { id: 'p1', vendor: 'claude', name: 'Team key', base_url: '' };

function side(id: string, state: Partial<MachineState>): LimitsSide {
  return {
    machineId: id,
    name: id.toUpperCase(),
    state: { workspaces: [], ...state },
    workspaces: [],
    probe: null,
  };
}

describe('limitsSource', () => {
  const active = side('a', { account: { claude: { five_hour: win(10) } } });
  it.each([
    [
      'a view machine with an account block',
      side('v', { account: { codex: { five_hour: win(1) } } }),
      'v',
    ],
    ['a view machine with no account block', side('v', {}), 'a'],
    ['no confirmed view side', null, 'a'],
  ])('%s draws that machine whole', (_, view, drawn) => {
    const source = limitsSource(active, view);
    expect(source.machineId).toBe(drawn);
    expect(source.machineName).toBe(drawn.toUpperCase());
    expect(Object.keys(source.accounts ?? {})).toEqual(drawn === 'a' ? ['claude'] : ['codex']);
  });
});

describe('providers', () => {
  const prefs = { newSessionProvider: '' };
  it.each([
    ['nothing hidden', [], ['claude', 'codex']],
    ['Claude hidden', ['claude'], ['codex']],
    ['both hidden, a counted credit stays', ['claude', 'codex'], [creditProviderId('p1')]],
  ])('%s', (_, hidden, ids) => {
    const list = limitsProviders([], hidden, { p1: credit }, [profile]);
    const expected = hidden.length === 2 ? ids : [...ids, creditProviderId('p1')];
    expect(list.map((p) => p.id)).toEqual(expected);
  });

  it('names a credit whose profile is gone, and lists an observed vendor of its own', () => {
    const list = limitsProviders(['gemini'], [], { gone: credit }, []);
    expect(list.map((p) => [p.id, p.label])).toEqual([
      ['claude', 'Claude'],
      ['codex', 'Codex'],
      ['gemini', 'Gemini'],
      ['credit:gone', 'API credit'],
    ]);
  });

  it.each([
    ['an observed vendor first', ['codex'], null, '', '', 'codex'],
    ['the saved new-session vendor', ['claude'], null, 'codex', '', 'codex'],
    ['the last started vendor', [], null, '', 'codex', 'codex'],
    [
      'a vendor whose CLI is missing is passed over',
      ['claude'],
      { claude: { command: { missing: true } } },
      '',
      '',
      'codex',
    ],
  ])('opens on %s', (_, observed, catalog, saved, last, expected) => {
    const tabs = limitsProviders(observed, [], {}, []);
    expect(
      initialLimitsVendor(tabs, observed, catalog, { ...prefs, newSessionProvider: saved }, last),
    ).toBe(expected);
  });

  it('opens on the credit only when every vendor is hidden, and on nothing with no entry', () => {
    const only = limitsProviders([], ['claude', 'codex'], { p1: credit }, [profile]);
    expect(initialLimitsVendor(only, [], null, prefs, '')).toBe('credit:p1');
    expect(initialLimitsVendor([], [], null, prefs, '')).toBeNull();
  });

  it('steps to the next entry, wrapping, and has none with one entry', () => {
    const list = limitsProviders([], [], {}, []);
    expect(nextProvider(list, 'claude')?.id).toBe('codex');
    expect(nextProvider(list, 'codex')?.id).toBe('claude');
    expect(nextProvider(list, 'gone')?.id).toBe('claude');
    expect(nextProvider(list.slice(0, 1), 'claude')).toBeNull();
  });
});

describe('windows', () => {
  it('observes legacy windows, a windows list, and a Codex block with only credits', () => {
    const accounts = {
      codex: { credits: { has_credits: true } },
      claude: { seven_day: win(3) },
      other: { nothing: 1 },
    };
    expect(accountVendors(accounts)).toEqual(['claude', 'codex']);
  });

  it.each([
    ['Claude with nothing observed', [], 'claude', null, true],
    ['Codex with only credits', ['codex'], 'codex', { credits: {} }, false],
    ['Codex with a window', ['codex'], 'codex', { windows: [{ id: 'primary', ...win(2) }] }, true],
    ['an unobserved Codex', ['claude'], 'codex', null, false],
  ])('%s', (_, observed, vendor, account, drawn) => {
    expect(drawsWindows(observed, vendor, account)).toBe(drawn);
  });

  it('labels a wire window by its label, and keeps two empty Claude rows with nothing sent', () => {
    const block = accountBlock(
      { codex: { windows: [{ id: 'primary', label: '30 day', ...win(12) }] } },
      'codex',
    );
    expect(limitWindows(block, 'sheet').map((r) => [r.id, r.label, r.window?.used_pct])).toEqual([
      ['primary', '30 day', 12],
    ]);
    expect(limitWindows(null, 'sheet').map((r) => [r.label, r.window])).toEqual([
      ['Five-hour', undefined],
      ['Weekly', undefined],
    ]);
  });
});
