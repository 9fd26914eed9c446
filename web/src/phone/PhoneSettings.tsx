// Settings on the phone: one grouped list whose rows open their panels, drawn compact, in a
// bottom sheet titled with the row's name; Appearance opens inline. Only the pages this build
// draws are listed.

import { useState, type ReactNode } from 'react';
import { themePacks } from '../theme/themeStore';
import type { Appearance } from '../theme/appearance';
import { DialogShell } from '../ui/kit/DialogShell';
import { ChevronLeft, ChevronRight } from '../ui/kit/glyphs';
import { useSecondClock } from '../ui/kit/secondClock';
import type { MachinePages, SettingsMachine } from '../settings/machinePages';
import { MachinePage } from '../ui/settings/machines/MachinePage';
import { MachinesPanel } from '../ui/settings/machines/MachinesPanel';
import { vendorLabel } from '../ui/queues/spawn';
import { AppearancePanel, type AppearanceSetters } from '../ui/settings/AppearancePanel';
import { GeneralPanel } from '../ui/settings/GeneralPanel';
import { KeybindingsPanel } from '../ui/settings/KeybindingsPanel';
import { NotificationsPanel } from '../ui/settings/NotificationsPanel';
import { ProvidersPanel } from '../ui/settings/ProvidersPanel';
import type { ProvidersAcrossProps } from '../ui/settings/providers/ProvidersSections';
import { AboutPanel, type AboutPanelProps } from '../ui/settings/AboutPanel';
import type { SettingsWorkspace } from '../ui/settings/SettingsRow';
import {
  SyncNote,
  type ArtifactsSource,
  type ExtensionsSource,
  type MachineListInput,
  type ToolsSource,
} from '../ui/settings/SettingsScreen';
import { ToolsPanel } from '../ui/settings/tools/ToolsPanel';
import { useToolsNote } from '../settings/tools/toolsNote';
import { ExtensionsPanel } from '../ui/settings/extensions/ExtensionsPanel';
import { ArtifactsSettings } from '../ui/settings/artifacts/ArtifactsSettings';
import { guardLeave } from '../settings/leaveGuard';
import { useExtensionsNote } from '../settings/extensionsNote';
import { phoneRowWords, type PhoneRowWords } from './settingsRows';
import '../ui/settings/settings.css';

export interface PhoneSettingsProps {
  appearance: Appearance;
  setters: AppearanceSetters;
  activeWorkspace: SettingsWorkspace | null;
  knownWorkspaceIds: readonly string[] | null;
  /** The vendors the catalogs name; undefined until a catalog arrives. */
  vendors: readonly string[] | undefined;
  about: AboutPanelProps;
  /** The About row's badge; null while nothing is behind. */
  aboutBadge?: { text: string; label: string } | null;
  /** Every listed machine as the Extensions page reads it. */
  extensions?: ExtensionsSource;
  /** Every listed machine as the Artifacts page reads it. */
  artifacts?: ArtifactsSource;
  /** Every listed machine as the Tools page reads it. */
  tools?: ToolsSource;
  /** The Machines list and the machine pages; none where the shell has no machine handles. */
  machines?: PhoneMachines;
  /** Every listed machine's CLIs as the Providers page reads them. */
  providers?: ProvidersAcrossProps;
}

export interface PhoneMachines {
  rows: readonly SettingsMachine[];
  pages: MachinePages;
  list: MachineListInput;
}

type SheetId =
  | 'general'
  | 'notifications'
  | 'keybindings'
  | 'machines'
  | 'providers'
  | 'extensions'
  | 'tools'
  | 'artifacts'
  | 'about';

/** The Machines list in a sheet; a machine's Settings opens its page in the same sheet. */
function PhoneMachinesSheet({ machines }: { machines: PhoneMachines }) {
  const [open, setOpen] = useState<string | null>(null);
  const now = useSecondClock(noTick);
  const source = open !== null && Object.hasOwn(machines.pages, open) ? machines.pages[open] : null;
  if (source !== null && source !== undefined)
    return (
      <>
        <button type="button" className="button" onClick={() => setOpen(null)}>
          <ChevronLeft size={14} /> Machines
        </button>
        <MachinePage
          compact
          source={source}
          row={machines.rows.find((r) => r.id === source.id)}
          rows={machines.rows}
          latest={machines.list.latest}
          refresh={machines.list.refresh}
          onRename={machines.list.onRename}
          now={now}
        />
      </>
    );
  return (
    <MachinesPanel
      compact
      rows={machines.rows}
      now={now}
      {...machines.list}
      hasPage={(id) => Object.hasOwn(machines.pages, id) && machines.pages[id] !== null}
      onOpenPage={setOpen}
    />
  );
}

const noTick = () => false;

/** A panel in the phone's bottom sheet, titled with its row's name. */
export function PhoneSheet({
  title,
  onClose,
  children,
}: {
  title: string;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <DialogShell title={title} presentation="sheet" scrim="base" closable onCancel={onClose}>
      <div className="phone-sheet-body">{children}</div>
    </DialogShell>
  );
}

function Row(props: {
  label: string;
  words: PhoneRowWords;
  onOpen: () => void;
  expanded?: boolean;
}) {
  const { subtitle, badge, placeholder } = props.words;
  return (
    <button
      type="button"
      className="phone-settings-row"
      aria-expanded={props.expanded}
      onClick={props.onOpen}
    >
      <span className="phone-settings-row-text">
        <span className="phone-settings-row-label">{props.label}</span>
        {subtitle !== '' && (
          <span
            className={
              placeholder === undefined
                ? 'phone-settings-row-subtitle'
                : 'phone-settings-row-subtitle phone-settings-row-placeholder'
            }
            title={placeholder}
          >
            {subtitle}
          </span>
        )}
      </span>
      {badge !== undefined && (
        <span
          className={badge.alert === true ? 'settings-nav-badge' : 'settings-nav-note'}
          title={badge.label}
          aria-label={badge.label}
        >
          {badge.text}
        </span>
      )}
      <ChevronRight size={16} aria-hidden="true" />
    </button>
  );
}

export function PhoneSettings(props: PhoneSettingsProps) {
  const [sheet, setSheet] = useState<SheetId | null>(null);
  const [appearanceOpen, setAppearanceOpen] = useState(false);
  const theme = themePacks().find((pack) => pack.id === props.appearance.themeId)?.name ?? '';
  const extensionsNote = useExtensionsNote();
  const toolsNote = useToolsNote();
  const words = phoneRowWords({
    theme,
    machineNames: props.machines?.rows.map((r) => r.name) ?? [],
    vendorLabels: props.vendors?.map(vendorLabel),
    extensionsNote,
    toolsNote,
    aboutBadge: props.aboutBadge ?? null,
  });
  const close = () => guardLeave(() => setSheet(null));
  const titles: Record<SheetId, string> = {
    general: 'General',
    notifications: 'Notifications',
    keybindings: 'Keybindings',
    machines: 'Machines',
    providers: 'Providers',
    extensions: 'Extensions',
    tools: 'Tools',
    artifacts: 'Artifacts',
    about: 'About',
  };
  return (
    <section className="phone-settings" aria-label="Settings">
      <header className="phone-settings-head">
        <h1 className="settings-title">Settings</h1>
        <SyncNote />
      </header>
      <section className="phone-settings-group" aria-label="This device">
        <h2 className="settings-group-title">This device</h2>
        <Row
          label="Appearance"
          words={words.appearance}
          expanded={appearanceOpen}
          onOpen={() => setAppearanceOpen((open) => !open)}
        />
        {appearanceOpen && (
          <AppearancePanel
            compact
            appearance={props.appearance}
            {...props.setters}
            activeWorkspace={props.activeWorkspace}
            knownWorkspaceIds={props.knownWorkspaceIds}
          />
        )}
        <Row label="General" words={words.general} onOpen={() => setSheet('general')} />
        <Row
          label="Notifications"
          words={words.notifications}
          onOpen={() => setSheet('notifications')}
        />
        <Row label="Keybindings" words={words.keybindings} onOpen={() => setSheet('keybindings')} />
      </section>
      <section className="phone-settings-group" aria-label="Machines">
        <h2 className="settings-group-title">Machines</h2>
        {props.machines !== undefined && (
          <Row label="Machines" words={words.machines} onOpen={() => setSheet('machines')} />
        )}
        <Row label="Providers" words={words.providers} onOpen={() => setSheet('providers')} />
        {props.extensions !== undefined && (
          <Row label="Extensions" words={words.extensions} onOpen={() => setSheet('extensions')} />
        )}
        {props.tools !== undefined && (
          <Row label="Tools" words={words.tools} onOpen={() => setSheet('tools')} />
        )}
        {props.artifacts !== undefined && (
          <Row
            label="Artifacts"
            words={{ subtitle: 'your account for the pages agents publish' }}
            onOpen={() => setSheet('artifacts')}
          />
        )}
      </section>
      <section className="phone-settings-group" aria-label="About">
        <Row label="About" words={words.about} onOpen={() => setSheet('about')} />
      </section>
      {sheet !== null && (
        <PhoneSheet title={titles[sheet]} onClose={close}>
          {sheet === 'general' && <GeneralPanel compact phone />}
          {sheet === 'notifications' && <NotificationsPanel compact />}
          {sheet === 'keybindings' && <KeybindingsPanel compact />}
          {sheet === 'machines' && props.machines !== undefined && (
            <PhoneMachinesSheet machines={props.machines} />
          )}
          {sheet === 'providers' && <ProvidersPanel compact {...props.providers} />}
          {sheet === 'extensions' && props.extensions !== undefined && (
            <ExtensionsPanel compact {...props.extensions} />
          )}
          {sheet === 'tools' && props.tools !== undefined && (
            <ToolsPanel compact {...props.tools} />
          )}
          {sheet === 'artifacts' && props.artifacts !== undefined && (
            <ArtifactsSettings compact {...props.artifacts} />
          )}
          {sheet === 'about' && <AboutPanel compact {...props.about} />}
        </PhoneSheet>
      )}
    </section>
  );
}
