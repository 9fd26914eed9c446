// The settings screen in the main area: the header with the sync note, the search field and the
// close button, then exactly one panel for the destination. Escape leaves settings once nothing
// inside has taken the key.

import { useEffect, useRef } from 'react';
import { keybinding, matchesChord } from '../../core/keybindings';
import {
  SEARCH_SETTINGS,
  SETTINGS_TITLE,
  settingsSyncNote,
  syncStateOf,
} from '../../settings/settingsWords';
import { scopeLabel, type SettingsNavId } from '../../settings/settingsNavIds';
import { setSettingsQuery, useSettingsQuery } from '../../settings/settingsQuery';
import { useSettingsSyncStatus } from '../../settings/settingsSync';
import type { Appearance } from '../../theme/appearance';
import type { MachinePages, SettingsMachine } from '../../settings/machinePages';
import type { MachineRequests } from '../../machines/pool';
import { CloseGlyph, SearchGlyph } from '../kit/glyphs';
import { useSecondClock } from '../kit/secondClock';
import { SettingsScopeContext, type SettingsWorkspace } from './SettingsRow';
import { GeneralPanel } from './GeneralPanel';
import { NotificationsPanel } from './NotificationsPanel';
import { KeybindingsPanel } from './KeybindingsPanel';
import { AppearancePanel, type AppearanceSetters } from './AppearancePanel';
import { ProvidersPanel } from './ProvidersPanel';
import type { ProvidersAcrossProps } from './providers/ProvidersSections';
import { AboutPanel, type AboutPanelProps } from './AboutPanel';
import { ExtensionsPanel, type ExtensionsPanelProps } from './extensions/ExtensionsPanel';
import { ArtifactsSettings, type ArtifactsSettingsProps } from './artifacts/ArtifactsSettings';
import { guardLeave } from '../../settings/leaveGuard';
import { MachinesPanel, type MachinesPanelProps } from './machines/MachinesPanel';
import { ToolsPanel, type ToolsPanelProps } from './tools/ToolsPanel';
import { MachinePage } from './machines/MachinePage';
import { machinePageOf } from '../../settings/settingsNavIds';
import './settings.css';

export interface SettingsScreenProps {
  destination: SettingsNavId;
  onClose: () => void;
  compact: boolean;
  appearance: Appearance;
  setters: AppearanceSetters;
  /** The workspace in view, for its own highlighted words; null without one. */
  activeWorkspace: SettingsWorkspace | null;
  /** The workspace ids of the machine in view; null while they load. */
  knownWorkspaceIds: readonly string[] | null;
  /** What About draws: the active machine, the client update and the installer. */
  about: AboutPanelProps;
  /** One row per listed machine. */
  machines?: readonly SettingsMachine[];
  /** Each listed machine's page source, or null while it has no page to show. */
  machinePages?: MachinePages;
  /** The requests Settings sends one machine. */
  requestsFor?: (id: string) => MachineRequests;
  /** Every listed machine as the Extensions page reads it. */
  extensions?: ExtensionsSource;
  /** Every listed machine as the Artifacts page reads it, with their trees. */
  artifacts?: ArtifactsSource;
  /** Every listed machine as the Tools page reads it. */
  tools?: ToolsSource;
  /** What the Machines list and a machine's page need beyond the rows and page sources. */
  machineList?: MachineListInput;
  /** Every listed machine's CLIs as the Providers page reads them. */
  providers?: ProvidersAcrossProps;
}

export type ExtensionsSource = Pick<
  ExtensionsPanelProps,
  'entries' | 'activeId' | 'workspaceId' | 'onOpenPage' | 'canOpenPage'
>;

export type ToolsSource = Omit<ToolsPanelProps, 'compact'>;
export type ArtifactsSource = Pick<ArtifactsSettingsProps, 'entries' | 'activeId' | 'treeOf'>;

export type MachineListInput = Omit<
  MachinesPanelProps,
  'compact' | 'rows' | 'now' | 'hasPage' | 'pages'
>;

/** One line whatever the width; its full text is also its title. */
export function SyncNote() {
  const sync = useSettingsSyncStatus();
  // The relative time moves on while a push is shown.
  const now = useSecondClock(() => sync.state === 'synced' && sync.at !== 0);
  const note = settingsSyncNote(syncStateOf(sync), now);
  return (
    <p className="settings-sync-note" title={note} data-testid="settings-sync-note">
      {note}
    </p>
  );
}

/** Something open over the page owns Escape: a dialog, a menu, a listbox. */
function escapeOwnedElsewhere(event: KeyboardEvent): boolean {
  if (event.defaultPrevented) return true;
  const open = document.querySelector(
    '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]',
  );
  return open !== null;
}

const noTick = () => false;

export function SettingsScreen(props: SettingsScreenProps) {
  const { onClose } = props;
  const query = useSettingsQuery();
  const field = useRef<HTMLInputElement>(null);
  const latestClose = useRef(onClose);
  useEffect(() => {
    latestClose.current = onClose;
  });
  // The query goes with the screen.
  useEffect(() => () => setSettingsQuery(''), []);
  // Heard in the bubble phase, after every control inside had its say.
  useEffect(() => {
    const leave = keybinding('leave-settings').keys;
    const onKeyDown = (event: KeyboardEvent) => {
      if (!matchesChord(event, leave) || escapeOwnedElsewhere(event)) return;
      event.preventDefault();
      guardLeave(() => latestClose.current());
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
  const rows = props.machines ?? [];
  const pages = props.machinePages ?? {};
  const pageId = machinePageOf(props.destination);
  const pageSource = pageId !== null && Object.hasOwn(pages, pageId) ? pages[pageId] : null;
  // Read once per mount: the list's relative times need no ticking.
  const now = useSecondClock(noTick);
  const panel = (() => {
    if (pageSource !== null && pageSource !== undefined && props.machineList !== undefined)
      return (
        <MachinePage
          key={pageSource.id}
          compact={props.compact}
          source={pageSource}
          row={rows.find((r) => r.id === pageSource.id)}
          rows={rows}
          latest={props.machineList.latest}
          refresh={props.machineList.refresh}
          onRename={props.machineList.onRename}
          now={now}
          requestsFor={props.requestsFor}
        />
      );
    if ((props.destination === 'machines' || pageId !== null) && props.machineList !== undefined)
      return (
        <MachinesPanel
          compact={props.compact}
          rows={rows}
          now={now}
          hasPage={(id) => Object.hasOwn(pages, id) && pages[id] !== null}
          pages={pages}
          {...props.machineList}
        />
      );
    switch (props.destination) {
      case 'appearance':
        return (
          <AppearancePanel
            compact={props.compact}
            appearance={props.appearance}
            {...props.setters}
            activeWorkspace={props.activeWorkspace}
            knownWorkspaceIds={props.knownWorkspaceIds}
          />
        );
      case 'notifications':
        return <NotificationsPanel compact={props.compact} />;
      case 'keybindings':
        return <KeybindingsPanel compact={props.compact} />;
      case 'providers':
        return <ProvidersPanel compact={props.compact} {...props.providers} />;
      case 'extensions':
        return props.extensions === undefined ? null : (
          <ExtensionsPanel compact={props.compact} {...props.extensions} />
        );
      case 'tools':
        return props.tools === undefined ? null : (
          <ToolsPanel compact={props.compact} {...props.tools} />
        );
      case 'artifacts':
        return props.artifacts === undefined ? null : (
          <ArtifactsSettings compact={props.compact} {...props.artifacts} />
        );
      case 'about':
        return <AboutPanel compact={props.compact} {...props.about} />;
      default:
        return <GeneralPanel compact={props.compact} phone={false} />;
    }
  })();
  return (
    <section className="settings-screen" aria-label={SETTINGS_TITLE}>
      <header className="settings-header">
        <h1 className="settings-title">{SETTINGS_TITLE}</h1>
        <SyncNote />
        <label className="settings-search">
          <SearchGlyph size={14} />
          <input
            ref={field}
            type="search"
            aria-label={SEARCH_SETTINGS}
            placeholder={SEARCH_SETTINGS}
            value={query}
            onChange={(event) => setSettingsQuery(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key !== 'Escape' || query === '') return;
              // A query is cleared first; the focus stays, settings stay open.
              event.preventDefault();
              event.stopPropagation();
              setSettingsQuery('');
            }}
          />
        </label>
        <button
          type="button"
          className="settings-close"
          aria-label="Close settings"
          title="Close settings"
          onClick={() => guardLeave(onClose)}
        >
          <CloseGlyph size={16} />
        </button>
      </header>
      <div className="settings-body" data-section={props.destination}>
        <SettingsScopeContext.Provider
          value={scopeLabel(
            props.destination,
            pageSource ? { name: pageSource.name, fleetMember: false } : null,
          )}
        >
          {panel}
        </SettingsScopeContext.Provider>
      </div>
    </section>
  );
}
