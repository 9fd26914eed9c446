// The settings screen fitted to the shell: the destination resolved against what this build
// draws and the machines listed, the navigation that takes the sidebar's place, and the screen
// with the appearance record's setters.

import { useMemo, type ReactNode } from 'react';
import { knownSection, type SettingsNavId } from '../settings/settingsNavIds';
import { providerVendors, settingsShows } from '../settings/settingsReach';
import type { MachineIds } from '../machines/identities';
import type { ConnectionPool, MachineConnection } from '../machines/pool';
import type { Appearance } from '../theme/appearance';
import { PhoneSettings } from '../phone/PhoneSettings';
import { SettingsNav } from '../ui/settings/SettingsNav';
import { SettingsScreen } from '../ui/settings/SettingsScreen';
import type { AppearanceSetters } from '../ui/settings/AppearancePanel';
import type { SettingsWorkspace } from '../ui/settings/SettingsRow';
import type { AboutPanelProps } from '../ui/settings/AboutPanel';

export interface AppSettingsInput {
  nav: {
    view: string;
    settingsSection: string;
    openSettings: (section?: string) => void;
    closeSettings: () => void;
  };
  compact: boolean;
  appearance: Appearance;
  changeAppearance: (next: Appearance) => void;
  listedIds: readonly string[];
  activeId: string | null;
  activeWorkspace: SettingsWorkspace | null;
  knownWorkspaceIds: readonly string[] | null;
  /** The pool's entries as last drawn, with the pool and the confirmed ids that judge them. */
  connections: Readonly<Record<string, MachineConnection>>;
  pool: ConnectionPool;
  confirmedIds: MachineIds;
  about: AboutPanelProps;
  /** The About row's badge; null while nothing is behind. */
  aboutBadge: { text: string; label: string } | null;
}

export interface AppSettings {
  open: boolean;
  /** The navigation drawn where the sidebar was. */
  sidebar: ReactNode;
  /** The screen drawn in the main area. */
  screen: ReactNode;
  /** On the phone: the grouped list whose rows open their panels as sheets. */
  phone: ReactNode;
}

export function useAppSettings(input: AppSettingsInput): AppSettings {
  const { nav, appearance, changeAppearance } = input;
  const open = nav.view === 'settings';
  const destination: SettingsNavId = knownSection(
    nav.settingsSection,
    input.listedIds,
    input.activeId,
  );
  const setters = useMemo<AppearanceSetters>(() => {
    const set =
      <K extends keyof Appearance>(key: K) =>
      (value: Appearance[K]) =>
        changeAppearance({ ...appearance, [key]: value });
    return {
      onTheme: set('themeId'),
      onDensity: set('density'),
      onGlass: set('glass'),
      onMonoAssistant: set('monoAssistant'),
      onSpellCheck: set('spellCheck'),
      onParagraphSpacing: set('paragraphSpacing'),
      onFollowOs: set('followOs'),
    };
  }, [appearance, changeAppearance]);
  if (!open) return { open, sidebar: null, screen: null, phone: null };
  // The vendors of every machine Settings may show, the active one's included.
  const activeId = input.activeId;
  const vendors = providerVendors(
    Object.entries(input.connections)
      .filter(
        ([id]) => activeId !== null && settingsShows(input.pool, input.confirmedIds, activeId, id),
      )
      .map(([, entry]) => entry.state.catalog),
  );
  return {
    open,
    sidebar: (
      <SettingsNav
        destination={destination}
        onSelect={(id) => nav.openSettings(id)}
        onBack={nav.closeSettings}
        providerCount={vendors?.length}
        aboutBadge={input.aboutBadge}
      />
    ),
    screen: (
      <SettingsScreen
        destination={destination}
        onClose={nav.closeSettings}
        compact={input.compact}
        appearance={appearance}
        setters={setters}
        activeWorkspace={input.activeWorkspace}
        knownWorkspaceIds={input.knownWorkspaceIds}
        about={input.about}
      />
    ),
    phone: (
      <PhoneSettings
        appearance={appearance}
        setters={setters}
        activeWorkspace={input.activeWorkspace}
        knownWorkspaceIds={input.knownWorkspaceIds}
        vendors={vendors}
        about={input.about}
      />
    ),
  };
}
