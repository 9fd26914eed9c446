import { describe, expect, it } from 'vitest';
import {
  PROFILE_ERRORS,
  anthropicPreset,
  emptyDraft,
  errorFor,
  fromProfile,
  offersPromptCache1h,
  passThrough,
  preset,
  profileMeta,
  toWire,
  type Draft,
  type ProviderProfileEntry,
} from './profiles';

const SAVED: ProviderProfileEntry = {
  id: 'profile_a',
  name: 'Work',
  vendor: 'claude',
  base_url: 'https://llm.example.com',
  key_stored: true,
};
const draftOf = (patch: Partial<Draft>): Draft => ({
  ...emptyDraft(),
  name: 'Work',
  base_url: 'https://llm.example.com',
  typedKey: 'sk-1',
  ...patch,
});

describe('errorFor', () => {
  it.each<[string, Draft, string | null]>([
    ['a complete pasted draft', draftOf({}), null],
    ['a blank name', draftOf({ name: '   ' }), PROFILE_ERRORS.name],
    ['a 101-character name', draftOf({ name: 'n'.repeat(101) }), PROFILE_ERRORS.name],
    [
      'a lower-case variable',
      draftOf({ source: 'env', keyEnv: 'work_key' }),
      PROFILE_ERRORS.envName,
    ],
    [
      'a reserved variable',
      draftOf({ source: 'env', keyEnv: 'OPENAI_API_KEY' }),
      PROFILE_ERRORS.envReserved,
    ],
    [
      'a reserved prefix',
      draftOf({ source: 'env', keyEnv: 'AWS_KEY' }),
      PROFILE_ERRORS.envReserved,
    ],
    ['a dedicated variable', draftOf({ source: 'env', keyEnv: 'OPENROUTER_API_KEY' }), null],
    ['no key at all', draftOf({ typedKey: '' }), PROFILE_ERRORS.noKey],
    [
      'Replace without a typed key',
      { ...fromProfile(SAVED), storedKey: 'replace' },
      PROFILE_ERRORS.replace,
    ],
    ['the stored key kept', fromProfile(SAVED), null],
    [
      'a stored key with the base URL changed',
      { ...fromProfile(SAVED), base_url: 'https://other.example.com' },
      PROFILE_ERRORS.noKey,
    ],
    [
      'a stored key with the auth style changed',
      { ...fromProfile(SAVED), auth_style: 'bearer' },
      PROFILE_ERRORS.noKey,
    ],
    ['a key with a space', draftOf({ typedKey: 'sk 1' }), PROFILE_ERRORS.keyChars],
    ['a key over 4096 bytes', draftOf({ typedKey: 'k'.repeat(4097) }), PROFILE_ERRORS.keyLength],
    ['a model with a space', draftOf({ model: 'claude opus' }), PROFILE_ERRORS.model],
    ['a provider-prefixed model', draftOf({ model: 'anthropic/claude-sonnet-4' }), null],
    ['a query', draftOf({ base_url: 'https://llm.example.com/?x=1' }), PROFILE_ERRORS.urlPlain],
    [
      'a NEL character',
      draftOf({ base_url: 'https://llm.example.com/\u0085' }),
      PROFILE_ERRORS.urlPlain,
    ],
    [
      'http on a LAN address',
      draftOf({ base_url: 'http://192.168.1.4:8080' }),
      PROFILE_ERRORS.urlScheme,
    ],
    ['http on localhost with a port', draftOf({ base_url: 'http://localhost:4000' }), null],
    ['http on [::1]', draftOf({ base_url: 'http://[::1]:4000/v1' }), null],
    ['http on 127.0.0.1', draftOf({ base_url: 'http://127.0.0.1' }), null],
    ['a user name', draftOf({ base_url: 'https://me@llm.example.com' }), PROFILE_ERRORS.urlScheme],
    ['not a URL', draftOf({ base_url: 'llm.example.com' }), PROFILE_ERRORS.urlScheme],
    ['a zero credit', draftOf({ creditMonthly: '0', creditDay: '1' }), PROFILE_ERRORS.monthly],
    ['a credit with no day', draftOf({ creditMonthly: '50' }), PROFILE_ERRORS.day],
    ['day 32', draftOf({ creditMonthly: '50', creditDay: '32' }), PROFILE_ERRORS.day],
    [
      'a balance in words',
      draftOf({ creditMonthly: '50', creditDay: '1', creditBalance: 'ten' }),
      PROFILE_ERRORS.balance,
    ],
    [
      'a 65-character pool',
      draftOf({ creditMonthly: '.5', creditDay: '31', creditPool: 'p'.repeat(65) }),
      PROFILE_ERRORS.pool,
    ],
    ['a Codex credit is not checked', draftOf({ vendor: 'codex', creditMonthly: 'lots' }), null],
  ])('%s', (_name, draft, expected) => {
    expect(errorFor(draft)).toBe(expected);
  });
});

describe('toWire', () => {
  it('sends key_env and api_key "" for an env source over a stored key', () => {
    const draft: Draft = { ...fromProfile(SAVED), source: 'env', keyEnv: 'WORK_KEY' };
    expect(toWire(draft, SAVED.id)).toEqual({
      id: 'profile_a',
      name: 'Work',
      vendor: 'claude',
      base_url: 'https://llm.example.com',
      key_env: 'WORK_KEY',
      api_key: '',
      credit: null,
    });
  });

  it('sends credit null for a Codex draft with a monthly credit typed', () => {
    const wire = toWire({ ...preset('codex'), typedKey: 'sk-or', creditMonthly: '20' }, 'p');
    expect(wire.credit).toBeNull();
    expect(wire).not.toHaveProperty('auth_style');
    expect(wire.base_url).toBe('https://openrouter.ai/api/v1');
  });

  it('leaves the key out when the stored one is kept, and sends a typed one', () => {
    expect(toWire(fromProfile(SAVED), SAVED.id)).not.toHaveProperty('api_key');
    expect(toWire(draftOf({ typedKey: 'sk-2' }), 'p').api_key).toBe('sk-2');
  });

  it('sends a tracked Claude credit with its pool and a typed balance once', () => {
    const wire = toWire(
      draftOf({
        creditMonthly: '200',
        creditDay: '3',
        creditPool: ' team ',
        creditBalance: '12.5',
      }),
      'p',
    );
    expect(wire.credit).toEqual({ monthly_usd: 200, reset_day: 3, pool: 'team' });
    expect(wire.credit_balance_usd).toBe(12.5);
  });

  it('keeps the one-hour prompt cache only while the profile offers it', () => {
    const cached = { ...anthropicPreset(), typedKey: 'k', prompt_cache_1h: true };
    expect(toWire(cached, 'p').prompt_cache_1h).toBe(true);
    const moved = { ...cached, base_url: 'https://llm.example.com' };
    expect(toWire(moved, 'p')).not.toHaveProperty('prompt_cache_1h');
  });

  it('sends other profiles back without what only the daemon reports', () => {
    expect(passThrough({ ...SAVED, credit_balance_usd: 3 })).toEqual({
      id: 'profile_a',
      name: 'Work',
      vendor: 'claude',
      base_url: 'https://llm.example.com',
    });
  });
});

describe('offersPromptCache1h', () => {
  it.each([
    ['https://api.anthropic.com', true],
    ['https://api.anthropic.com/', true],
    ['https://API.anthropic.com', true],
    ['https://api.anthropic.com:443', false],
    ['https://api.anthropic.com/v1', false],
    ['http://api.anthropic.com', false],
  ])('%s → %s', (base_url, offered) => {
    expect(offersPromptCache1h({ vendor: 'claude', base_url })).toBe(offered);
  });
});

describe('profileMeta', () => {
  const counted = {
    balance_usd: 142.35,
    monthly_usd: 200,
    reset_day: 1,
    resets_at: 0,
    observed_at: 0,
    counted_usd: 0,
  };
  it.each<[string, ProviderProfileEntry, typeof counted | null, string]>([
    ['a stored key', SAVED, null, 'https://llm.example.com · key saved'],
    [
      'a variable, a model and a bearer token',
      { ...SAVED, key_stored: undefined, key_env: 'OR_KEY', model: 'x/y', auth_style: 'bearer' },
      null,
      'https://llm.example.com · x/y · OR_KEY · bearer token',
    ],
    [
      'a credit the daemon does not count yet',
      { ...SAVED, credit: { monthly_usd: 50, reset_day: 1 } },
      null,
      'https://llm.example.com · key saved · credit $50 a month',
    ],
    [
      'a counted credit and the prompt cache',
      { ...SAVED, credit: { monthly_usd: 200, reset_day: 1 }, prompt_cache_1h: true },
      counted,
      'https://llm.example.com · key saved · credit $142 left of $200 · 1-hour prompt cache',
    ],
  ])('%s', (_name, profile, credit, expected) => {
    expect(profileMeta(profile, credit)).toBe(expected);
  });
});
