// The Appearance page: the theme tiles and the theme.json import, Follow OS, glass, density and
// the chat rows with a live paragraph preview. The shell owns the appearance record and hands in
// one setter per choice; this page owns the import and the chat view.

import { useId, useRef, useState, type KeyboardEvent } from 'react';
import { ParagraphText } from '../../agent/markdownView';
import { setSessionCards, usePreferences } from '../../settings/preferences';
import { importedThemeName } from '../../settings/settingsWords';
import { setGlobalChatView } from '../../settings/useWorkspaceChatView';
import type { ChatView } from '../../settings/chatView';
import { PARAGRAPH_SPACINGS, type Appearance, type ParagraphSpacing } from '../../theme/appearance';
import type { Density } from '../../theme/density';
import type { ThemePack } from '../../theme/packs';
import { CUSTOM_PACK_ID, themePacks, writeCustomPack } from '../../theme/themeStore';
import { importThemeError, readThemeFile, themeSwatch } from '../../theme/themeImport';
import { Segmented } from '../kit/controls';
import { Check, Plus } from '../kit/glyphs';
import {
  SettingsGroup,
  SettingsPanelHead,
  SettingsRow,
  SettingsSwitchRow,
  type SettingsWorkspace,
} from './SettingsRow';
import { HighlightedWords } from './HighlightedWords';

export interface AppearanceSetters {
  onTheme: (id: string) => void;
  onDensity: (density: Density) => void;
  onGlass: (on: boolean) => void;
  onMonoAssistant: (on: boolean) => void;
  onSpellCheck: (on: boolean) => void;
  onParagraphSpacing: (spacing: ParagraphSpacing) => void;
  /** Absent where the shell offers no writer: the switch is drawn disabled. */
  onFollowOs?: (on: boolean) => void;
}

export interface AppearancePanelProps extends AppearanceSetters {
  compact: boolean;
  appearance: Appearance;
  activeWorkspace: SettingsWorkspace | null;
  knownWorkspaceIds: readonly string[] | null;
}

/** Where an arrow, Home or End moves the selection among `count` tiles. */
export function tileStep(key: string, index: number, count: number): number | null {
  switch (key) {
    case 'ArrowDown':
    case 'ArrowRight':
      return (index + 1) % count;
    case 'ArrowUp':
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

function ThemeTile({
  onElement,
  ...props
}: {
  pack: ThemePack;
  checked: boolean;
  tabStop: boolean;
  onElement: (element: HTMLButtonElement | null) => void;
  onSelect: () => void;
  onKeyDown: (event: KeyboardEvent<HTMLButtonElement>) => void;
}) {
  const swatch = themeSwatch(props.pack);
  const name =
    props.pack.id === CUSTOM_PACK_ID ? importedThemeName(props.pack.name) : props.pack.name;
  return (
    <button
      ref={onElement}
      type="button"
      role="radio"
      aria-checked={props.checked}
      tabIndex={props.tabStop ? 0 : -1}
      className="theme-tile"
      data-theme-tile={props.pack.id}
      onClick={props.onSelect}
      onKeyDown={props.onKeyDown}
    >
      <span className="theme-tile-mock" aria-hidden="true" style={{ background: swatch.ground }}>
        <span className="theme-tile-panel" style={{ background: swatch.raised }}>
          <span className="theme-tile-accent" style={{ background: swatch.accent }} />
        </span>
      </span>
      <span className="theme-tile-name">
        {props.checked && <Check size={12} />}
        {name}
      </span>
    </button>
  );
}

function ThemePicker(props: { themeId: string; onTheme: (id: string) => void }) {
  const packs = themePacks();
  const tiles = useRef(new Map<number, HTMLButtonElement>());
  const file = useRef<HTMLInputElement>(null);
  const errorId = useId();
  const [error, setError] = useState<string | null>(null);
  const selected = packs.findIndex((pack) => pack.id === props.themeId);
  const stop = selected >= 0 ? selected : 0;
  const onKey = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const next = tileStep(event.key, index, packs.length);
    if (next === null) return;
    event.preventDefault();
    const pack = packs[next];
    if (pack === undefined) return;
    tiles.current.get(next)?.focus();
    if (pack.id !== props.themeId) props.onTheme(pack.id);
  };
  const onFile = async (chosen: File | undefined) => {
    if (chosen === undefined) return;
    const check = await readThemeFile(chosen);
    if (check.pack === undefined) {
      setError(importThemeError(check.missing));
      return;
    }
    setError(null);
    // Stored first: the theme id resolves through storage, so selecting first would paint the
    // default pack for a frame.
    writeCustomPack(check.pack);
    props.onTheme(CUSTOM_PACK_ID);
  };
  return (
    <div className="theme-picker">
      <div className="theme-tiles" role="radiogroup" aria-label="Theme">
        {packs.map((pack, i) => (
          <ThemeTile
            key={pack.id}
            pack={pack}
            checked={i === selected}
            tabStop={i === stop}
            onElement={(element) => {
              if (element) tiles.current.set(i, element);
              else tiles.current.delete(i);
            }}
            onSelect={() => {
              if (pack.id !== props.themeId) props.onTheme(pack.id);
            }}
            onKeyDown={(event) => onKey(event, i)}
          />
        ))}
        <button
          type="button"
          className="theme-tile theme-tile-import"
          aria-describedby={error !== null ? errorId : undefined}
          onClick={() => file.current?.click()}
        >
          <span className="theme-tile-mock" aria-hidden="true">
            <Plus size={16} />
          </span>
          <span className="theme-tile-name">Import theme.json</span>
        </button>
      </div>
      <input
        ref={file}
        type="file"
        accept=".json,application/json"
        hidden
        data-testid="theme-file"
        onChange={(event) => {
          const input = event.currentTarget;
          const chosen = input.files?.[0];
          // Cleared after each pick, so the same file twice is two imports.
          input.value = '';
          void onFile(chosen);
        }}
      />
      {error !== null && (
        <p className="settings-field-error" id={errorId} role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function ParagraphPreview() {
  return (
    <div className="paragraph-preview" aria-label="Paragraph spacing preview" role="group">
      <div className="agent-bubble" data-kind="user">
        <ParagraphText
          text={'These paragraphs belong to one message.\n\nChange the spacing to compare them.'}
          matcher={null}
        />
      </div>
      <div className="agent-reply" data-kind="assistant">
        <ParagraphText
          text={
            'Paragraph spacing adds room between these paragraphs.\n\nLines within each paragraph keep the same spacing.'
          }
          matcher={null}
        />
      </div>
    </div>
  );
}

const capital = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);

export function AppearancePanel(props: AppearancePanelProps) {
  const { appearance } = props;
  const p = usePreferences();
  const onFollowOs = props.onFollowOs;
  return (
    <div
      className="settings-panel"
      data-panel="appearance"
      data-compact={props.compact || undefined}
    >
      <SettingsPanelHead
        title="Appearance"
        description="the theme stays on this device; the rest applies on every device that syncs through your machines"
      />
      <SettingsGroup title="Theme">
        <SettingsRow label="Theme" stacked>
          <ThemePicker themeId={appearance.themeId} onTheme={props.onTheme} />
        </SettingsRow>
        <SettingsSwitchRow
          label="Follow OS"
          description="light desktops get the light pack, dark ones keep the theme above"
          checked={appearance.followOs}
          disabled={onFollowOs === undefined}
          onChange={(on) => onFollowOs?.(on)}
        />
        <SettingsSwitchRow
          label="Glass"
          description="blur and depth on panels, popovers and sheets"
          checked={appearance.glass}
          onChange={props.onGlass}
        />
      </SettingsGroup>
      <SettingsGroup title="Density">
        <SettingsRow label="Density" description="how much room rows, panes and controls take">
          <Segmented
            label="Density"
            value={appearance.density}
            options={(['dense', 'airy'] as const).map((id) => ({
              value: id,
              label: id,
              hint: `${id} metrics`,
            }))}
            onChange={props.onDensity}
          />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Chat">
        <SettingsRow
          label="Chat details"
          description="Quiet shows messages and replies. Permissions, questions and errors stay visible."
        >
          <Segmented<ChatView>
            label="Chat details"
            value={p.chatView}
            options={[
              { value: 'quiet', label: 'Quiet' },
              { value: 'full', label: 'Full' },
            ]}
            onChange={setGlobalChatView}
          />
        </SettingsRow>
        <SettingsRow
          label="Session cards"
          description="List puts a session's other cards under the primary; Compact shows them as chips. This device only."
        >
          <Segmented
            label="Session cards"
            value={p.sessionCards}
            options={[
              { value: 'list', label: 'List' },
              { value: 'compact', label: 'Compact' },
            ]}
            onChange={setSessionCards}
          />
        </SettingsRow>
        <SettingsSwitchRow
          label="Monospace assistant text"
          description="for ASCII art and aligned plain text the table renderer cannot rescue"
          checked={appearance.monoAssistant}
          onChange={props.onMonoAssistant}
        />
        <SettingsSwitchRow
          label="Spell check prompts"
          description="underline misspelt words in the message box, using the system dictionary"
          checked={appearance.spellCheck}
          onChange={props.onSpellCheck}
        />
        <SettingsRow
          label="Paragraph spacing"
          description="the gap between paragraphs in chat messages"
          stacked
        >
          <Segmented<ParagraphSpacing>
            label="Paragraph spacing"
            value={appearance.paragraphSpacing}
            options={PARAGRAPH_SPACINGS.map((id) => ({
              value: id,
              label: capital(id),
              hint: `${id} paragraph gap`,
            }))}
            onChange={props.onParagraphSpacing}
          />
          <ParagraphPreview />
        </SettingsRow>
        <HighlightedWords
          activeWorkspace={props.activeWorkspace}
          knownWorkspaceIds={props.knownWorkspaceIds}
        />
      </SettingsGroup>
    </div>
  );
}
