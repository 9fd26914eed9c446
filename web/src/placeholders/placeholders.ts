// Surfaces drawn in full before any daemon reports their data show sample values from here, and
// announce themselves: a feature key as their `data-placeholder` attribute and one tooltip, so
// each can be found and replaced when the real data lands. Real values always come through
// properties; a view falls back to these only when the property is absent.

/** The tooltip of a control shown but not built yet. */
export function placeholderTitle(what: string, card = 2295): string {
  return `Placeholder: ${what} (#${card})`;
}

export const PLACEHOLDER_KEYS = Object.freeze({
  settings: ['extensions-mcp', 'extensions-skills', 'extensions-plugins', 'cache-push'],
  panels: ['provider-tabs'],
  sheets: ['provider-tabs', 'first-message', 'split-panes', 'pairing-v2'],
  phone: [],
} as const);

export type PlaceholderKey =
  | (typeof PLACEHOLDER_KEYS.settings)[number]
  | (typeof PLACEHOLDER_KEYS.panels)[number]
  | (typeof PLACEHOLDER_KEYS.sheets)[number];

/** The provider tabs of the limits sheet before the daemon reports the observed account. */
export const SAMPLE_PROVIDER_TABS = Object.freeze([
  { id: 'claude', label: 'Claude' },
  { id: 'codex', label: 'Codex' },
]);

/** Providers offered by the New session sheet but not startable yet. */
export const SAMPLE_PENDING_PROVIDERS = Object.freeze([
  { id: 'codex', label: 'Codex', what: 'the Codex provider' },
]);

export const SAMPLE_PAIRING_EXPIRY = 'single use · expires in 4:12';

export const SAMPLE_HAND_TO_AGENT = Object.freeze({
  label: 'Hand to agent',
  what: "handing this terminal's last lines to an agent session",
});

export const SAMPLE_PALETTE_SLASH = Object.freeze({
  none: 'This machine has no skills or slash commands.',
  noCodexSkills: 'No Codex skills on this machine yet.',
  tooOld: "This machine's daemon is too old to list skills and slash commands.",
});
