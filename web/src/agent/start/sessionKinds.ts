// The kinds of session a new pane can be, as the slot picker of a split lists them: each kind
// with its options on a machine (an agent per vendor the machine offers, and per saved endpoint
// profile of that vendor; one terminal) and how it starts (the sheet, or at once).

import type { ComponentType } from 'react';
import { catalogVendors, vendorDisplayName, type Catalog } from '../catalog';
import { AgentGlyph, TerminalGlyph, type GlyphProps } from '../../ui/kit/glyphs';
import type { ProviderProfile } from './startHelpers';
import type { StartChoice } from './startRequest';

export interface KindOption {
  /** Unique across every kind. */
  id: string;
  label: string;
  icon: ComponentType<GlyphProps>;
  vendor?: string;
  profileId?: string;
}

/** What the kinds read to list their options on one machine. */
export interface KindContext {
  catalogs: Catalog | null | undefined;
  providerProfiles: readonly ProviderProfile[];
}

/** What a kind starts through. */
export interface KindStarter {
  /** Opens the start sheet on that kind, vendor and profile. */
  openSheet(kind: string, vendor?: string, profileId?: string): void;
  /** Starts at once, without the sheet. */
  startNow(choice: StartChoice): void;
}

export interface SessionKindDescriptor {
  id: string;
  /** The picker's group name. */
  label: string;
  icon: ComponentType<GlyphProps>;
  options(context: KindContext): KindOption[];
  start(option: KindOption, starter: KindStarter): void;
}

export const AGENT_KIND: SessionKindDescriptor = {
  id: 'agent',
  label: 'New agent chat',
  icon: AgentGlyph,
  options({ catalogs, providerProfiles }) {
    const vendors = catalogVendors(catalogs);
    if (vendors.length === 0) return [{ id: 'agent', label: 'Agent chat', icon: AgentGlyph }];
    return vendors.flatMap((vendor) => {
      const name = vendorDisplayName(vendor);
      return [
        { id: `agent:${vendor}`, label: name, icon: AgentGlyph, vendor },
        ...providerProfiles
          .filter((p) => p.vendor === vendor)
          .map((p) => ({
            id: `agent:${vendor}:${p.id}`,
            label: `${name} via ${p.name}`,
            icon: AgentGlyph,
            vendor,
            profileId: p.id,
          })),
      ];
    });
  },
  start(option, starter) {
    starter.openSheet('agent', option.vendor, option.profileId);
  },
};

export const TERMINAL_KIND: SessionKindDescriptor = {
  id: 'terminal',
  label: 'New terminal',
  icon: TerminalGlyph,
  options: () => [{ id: 'terminal', label: 'Terminal', icon: TerminalGlyph }],
  start(_option, starter) {
    starter.startNow({ kind: 'terminal', vendor: '', model: '', permissionMode: '' });
  },
};

export const SESSION_KINDS: readonly SessionKindDescriptor[] = [AGENT_KIND, TERMINAL_KIND];
