import { describe, expect, it } from 'vitest';
import { EXTENSIONS_PLACEHOLDER, phoneRowWords, type PhoneRowFacts } from './settingsRows';

const facts = (over: Partial<PhoneRowFacts> = {}): PhoneRowFacts => ({
  theme: 'Nocturne',
  machineNames: ['Build box', 'Laptop'],
  vendorLabels: ['Claude', 'Codex'],
  extensionsNote: undefined,
  aboutBadge: null,
  ...over,
});

describe("the phone's Settings rows", () => {
  it.each<[string, Partial<PhoneRowFacts>, keyof ReturnType<typeof phoneRowWords>, string]>([
    ['Appearance names the theme in force', {}, 'appearance', 'Nocturne'],
    ['General', {}, 'general', "this device's own preferences"],
    ['Notifications', {}, 'notifications', 'when the app asks for your attention'],
    ['Keybindings', {}, 'keybindings', 'the shortcuts this build has today'],
    ['Machines joins the names with commas', {}, 'machines', 'Build box, Laptop'],
    ['Machines with none listed', { machineNames: [] }, 'machines', ''],
    ['Providers joins the vendors with dots', {}, 'providers', 'Claude · Codex'],
    ['Providers before a catalog arrives', { vendorLabels: undefined }, 'providers', ''],
    ['Extensions before a list was read', {}, 'extensions', EXTENSIONS_PLACEHOLDER],
    [
      'Extensions once listed',
      { extensionsNote: 'Claude 2 MCP · 5 skills · 1 plugins' },
      'extensions',
      'Claude 2 MCP · 5 skills · 1 plugins',
    ],
    ['Tools before the page read', {}, 'tools', ''],
    ['Tools with an empty list', { toolsNote: { count: 0, attention: false } }, 'tools', ''],
    [
      'Tools with its note',
      { toolsNote: { count: 6, attention: true, text: 'Personal.kdbx is locked.' } },
      'tools',
      'Personal.kdbx is locked.',
    ],
    ['About', {}, 'about', 'what this client and its daemon are running'],
  ])('%s', (_, over, row, subtitle) => {
    expect(phoneRowWords(facts(over))[row].subtitle).toBe(subtitle);
  });

  it('only the placeholder subtitle is marked as one', () => {
    expect(phoneRowWords(facts()).extensions.placeholder).toMatch(/^Placeholder: /);
    expect(
      phoneRowWords(facts({ extensionsNote: 'Claude 0 MCP · 0 skills · 0 plugins' })).extensions
        .placeholder,
    ).toBeUndefined();
  });

  it.each<[string, Partial<PhoneRowFacts>, { text: string; label: string } | undefined]>([
    ['two machines', {}, { text: '2', label: '2 machines' }],
    ['one machine', { machineNames: ['Build box'] }, { text: '1', label: '1 machine' }],
    ['none', { machineNames: [] }, { text: '0', label: '0 machines' }],
  ])('the Machines badge counts %s', (_, over, badge) => {
    expect(phoneRowWords(facts(over)).machines.badge).toEqual(badge);
  });

  it('About carries the update badge only while one is signalled', () => {
    const badge = { text: '0.700.0 available', label: 'Update to 0.700.0 (client)' };
    expect(phoneRowWords(facts({ aboutBadge: badge })).about.badge).toEqual({
      ...badge,
      alert: true,
    });
    expect(phoneRowWords(facts()).about.badge).toBeUndefined();
    expect(phoneRowWords(facts()).general.badge).toBeUndefined();
  });
});
