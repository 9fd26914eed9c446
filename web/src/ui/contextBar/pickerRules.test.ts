import { describe, expect, it } from 'vitest';
import type { CatalogEntry } from '../../agent/catalog';
import { modelMatches, modelsDiffer, providerDefaultModel } from './modelDefault';
import { parseSpeedReply, speedHint, withSpeedHint } from './modelSpeed';
import {
  APPLIES_ON_RESTART,
  EFFORT_APPLIES_AT_ONCE,
  EFFORT_CODEX_NEXT_PROMPT,
  EFFORT_CODEX_NO_DEFAULT,
  canPickSpeed,
  effortChipText,
  effortOptions,
  effortTip,
  speedOptions,
} from './pickerRules';

const claudeModels: CatalogEntry[] = [
  { value: 'default', label: 'Default', speeds: ['normal', 'fast'] },
  { value: 'opus', label: 'Opus', speeds: ['normal', 'fast'] },
  { value: 'sonnet', label: 'Sonnet' },
  { value: 'haiku', label: 'Haiku' },
];

describe('effort options', () => {
  it('offers Default and the levels by vendor, with Default refused only on a live codex thread', () => {
    const cases: {
      vendor: string;
      exited: boolean;
      defaultLevel?: string;
      first: string | null;
      disabled?: boolean;
      count: number;
    }[] = [
      { vendor: 'claude', exited: false, first: 'Default', disabled: false, count: 6 },
      { vendor: 'claude', exited: false, defaultLevel: 'high', first: 'Default (high)', count: 6 },
      // A level the vendor does not have is not named.
      { vendor: 'claude', exited: false, defaultLevel: 'ultra', first: 'Default', count: 6 },
      { vendor: 'codex', exited: false, first: 'Default', disabled: true, count: 7 },
      { vendor: 'codex', exited: true, first: 'Default', disabled: false, count: 7 },
      { vendor: 'gemini', exited: false, first: null, count: 0 },
      { vendor: 'constructor', exited: false, first: null, count: 0 },
    ];
    for (const c of cases) {
      const options = effortOptions(c.vendor, c.exited, c.defaultLevel);
      expect(options.length, c.vendor).toBe(c.count);
      expect(options[0]?.label ?? null, c.vendor).toBe(c.first);
      if (c.disabled !== undefined) expect(options[0]?.disabled).toBe(c.disabled);
    }
    expect(effortOptions('codex', false)[0]?.hint).toBe(EFFORT_CODEX_NO_DEFAULT);
    expect(effortOptions('codex', false).map((o) => o.label)).toEqual([
      'Default',
      'Low',
      'Medium',
      'High',
      'Xhigh',
      'Max',
      'Ultra',
    ]);
  });

  it('says when a level lands and reads the chip', () => {
    expect(effortTip('claude', false)).toBe(`Thinking level: ${EFFORT_APPLIES_AT_ONCE}`);
    expect(effortTip('codex', false)).toBe(`Reasoning effort: ${EFFORT_CODEX_NEXT_PROMPT}`);
    expect(effortTip('codex', true)).toBe(`Reasoning effort: ${APPLIES_ON_RESTART}`);
    expect(effortChipText('')).toBe('Default');
    expect(effortChipText('xhigh')).toBe('Xhigh');
  });
});

describe('speed', () => {
  it('is offered only for a model listing speeds and never on a profile', () => {
    expect(canPickSpeed(claudeModels, 'opus', null)).toBe(true);
    // The empty model is the catalog's "default" entry.
    expect(canPickSpeed(claudeModels, '', null)).toBe(true);
    expect(canPickSpeed(claudeModels, 'sonnet', null)).toBe(false);
    expect(canPickSpeed(claudeModels, 'claude-opus-5-20260101', null)).toBe(false);
    expect(canPickSpeed(claudeModels, 'opus', 'work-proxy')).toBe(false);
    expect(speedOptions(['normal', 'fast', 'turbo']).map((o) => o.label)).toEqual([
      'Normal',
      'Fast',
      'turbo',
    ]);
  });
});

describe('model identity', () => {
  it('calls two models different only when it can prove it', () => {
    const codexModels: CatalogEntry[] = [
      { value: 'gpt-9', label: 'GPT 9' },
      { value: 'gpt-9-mini', label: 'GPT 9 mini' },
    ];
    const cases: [string, string, readonly CatalogEntry[], boolean][] = [
      ['claude-opus-5-20260101', 'opus', claudeModels, false],
      ['claude-opus-5-2026-01', 'claude-opus-5', claudeModels, false],
      ['claude-opus-5[1m]', 'claude-opus-5', claudeModels, false],
      ['claude-sonnet-5', 'opus', claudeModels, true],
      ['opus', 'some-unknown-model', claudeModels, false],
      ['gpt-9', 'gpt-9-mini', codexModels, true],
      ['default', 'opus', claudeModels, false],
      ['opus', 'default', claudeModels, false],
      ['', 'opus', claudeModels, false],
      // A value naming two families has none, so a bare family word cannot be told from it.
      ['opus-sonnet-blend', 'haiku', claudeModels, false],
      ['opus-sonnet-blend', 'claude-haiku-4', claudeModels, true],
    ];
    for (const [effective, fallback, models, differs] of cases) {
      expect(modelsDiffer(effective, fallback, models), `${effective} vs ${fallback}`).toBe(
        differs,
      );
    }
  });

  it('matches a reported id to an offered family word', () => {
    expect(modelMatches('claude-opus-5-20260101', 'opus', claudeModels)).toBe(true);
    expect(modelMatches('claude-sonnet-5', 'opus', claudeModels)).toBe(false);
    expect(modelMatches('claude-opus-5', 'default', claudeModels)).toBe(false);
    expect(modelMatches('', 'opus', claudeModels)).toBe(false);
  });

  it('takes the provider default from the profile or a pinned model the catalog still offers', () => {
    expect(providerDefaultModel('claude', null, claudeModels, { model: 'sonnet' })).toBe('sonnet');
    expect(providerDefaultModel('claude', null, claudeModels, { model: 'gone' })).toBeNull();
    expect(providerDefaultModel('claude', null, claudeModels, { model: 'default' })).toBeNull();
    expect(
      providerDefaultModel('claude', { model: ' local-7b ' }, claudeModels, { model: 'sonnet' }),
    ).toBe('local-7b');
    expect(providerDefaultModel('claude', {}, claudeModels, { model: 'sonnet' })).toBeNull();
    expect(providerDefaultModel('', null, claudeModels, { model: 'sonnet' })).toBeNull();
  });
});

describe('speed hint', () => {
  const recent = (model: string, lastAt: number, tokens: number, ms: number, profile?: string) => ({
    model,
    last_at: lastAt,
    output_tokens: tokens,
    generation_ms: ms,
    turns: 1,
    ...(profile ? { profile } : {}),
  });

  it('weighs the newest three sessions of the model on the same endpoint by tokens', () => {
    const reply = parseSpeedReply({
      days: [],
      recent: [
        recent('claude-opus-5', 10, 1000, 10_000), // oldest: left out
        recent('claude-opus-5', 20, 100, 1000),
        recent('claude-opus-5', 30, 200, 1000),
        recent('claude-opus-5', 40, 300, 1000),
        recent('claude-opus-5', 50, 9000, 1000, 'proxy'), // another endpoint
        recent('claude-sonnet-5', 60, 9000, 1000),
        { model: 'claude-opus-5', last_at: 70, output_tokens: -1, generation_ms: 5, turns: 1 },
      ],
    });
    expect(reply?.recent).toHaveLength(6);
    expect(speedHint(reply, 'opus', null, claudeModels)).toBe('~200 tok/s');
    expect(speedHint(reply, 'opus', 'proxy', claudeModels)).toBe('~9000 tok/s');
    expect(speedHint(reply, 'haiku', null, claudeModels)).toBeNull();
    expect(speedHint(null, 'opus', null, claudeModels)).toBeNull();
    expect(
      speedHint(parseSpeedReply({ recent: [recent('opus', 1, 5, 0)] }), 'opus', null, claudeModels),
    ).toBeNull();
    expect(withSpeedHint('Opus 5', '~200 tok/s')).toBe('Opus 5 · ~200 tok/s');
    expect(withSpeedHint(undefined, '~200 tok/s')).toBe('~200 tok/s');
    expect(withSpeedHint('Opus 5', null)).toBe('Opus 5');
  });
});
