// The words of the phone's Settings rows: each row's subtitle and badge, from what this device
// knows when the list draws.

import { placeholderTitle } from '../placeholders/placeholders';
import type { ToolsNote } from '../settings/tools/toolsNote';

/** The Extensions subtitle until the Extensions page has listed them. */
export const EXTENSIONS_PLACEHOLDER = 'MCP · Skills · Plugins';

export interface PhoneRowFacts {
  /** The theme in force, by name. */
  theme: string;
  /** The listed machines' names, in the registry's order. */
  machineNames: readonly string[];
  /** The vendors the catalogs name, as labels; undefined until a catalog arrives. */
  vendorLabels: readonly string[] | undefined;
  /** The last extensions summary read; undefined until one was. */
  extensionsNote: string | undefined;
  /** What the Tools page last read; null until it read once. */
  toolsNote?: ToolsNote | null;
  /** The About badge while the feed has moved past this client or a daemon. */
  aboutBadge: { text: string; label: string } | null;
}

export interface PhoneRowWords {
  subtitle: string;
  /** A badge beside the label, with its accessible name; `alert` for news that asks for a look. */
  badge?: { text: string; label: string; alert?: boolean };
  /** The tooltip of a subtitle that stands in for data not read yet. */
  placeholder?: string;
}

export type PhoneRowId =
  | 'appearance'
  | 'general'
  | 'notifications'
  | 'keybindings'
  | 'machines'
  | 'providers'
  | 'extensions'
  | 'tools'
  | 'about';

export function phoneRowWords(facts: PhoneRowFacts): Record<PhoneRowId, PhoneRowWords> {
  const count = facts.machineNames.length;
  return {
    appearance: { subtitle: facts.theme },
    general: { subtitle: "this device's own preferences" },
    notifications: { subtitle: 'when the app asks for your attention' },
    keybindings: { subtitle: 'the shortcuts this build has today' },
    machines: {
      subtitle: facts.machineNames.join(', '),
      badge: { text: String(count), label: count === 1 ? '1 machine' : `${count} machines` },
    },
    providers: { subtitle: (facts.vendorLabels ?? []).join(' · ') },
    extensions:
      facts.extensionsNote === undefined
        ? {
            subtitle: EXTENSIONS_PLACEHOLDER,
            placeholder: placeholderTitle('the extensions summary'),
          }
        : { subtitle: facts.extensionsNote },
    tools: toolsWords(facts.toolsNote ?? null),
    about: {
      subtitle: 'what this client and its daemon are running',
      ...(facts.aboutBadge === null ? {} : { badge: { ...facts.aboutBadge, alert: true } }),
    },
  };
}

/** The Tools row: the tools note the page last published; nothing until it read the plugins. */
function toolsWords(note: ToolsNote | null): PhoneRowWords {
  return { subtitle: note?.text ?? '' };
}
