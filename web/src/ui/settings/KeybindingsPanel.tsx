// The Keybindings page: the one table of shortcuts, in its own order, each run of one group under
// that group's heading, every chord written in the platform's convention.

import { KEYBINDINGS, bindingLabel, chordLabel, type Keybinding } from '../../core/keybindings';
import { usePreferences } from '../../settings/preferences';
import { SettingsGroup, SettingsPanelHead, SettingsRow } from './SettingsRow';

/** Consecutive bindings of one group folded together. */
export function groupRuns(
  bindings: readonly Keybinding[],
): { group: string; rows: Keybinding[] }[] {
  const runs: { group: string; rows: Keybinding[] }[] = [];
  for (const binding of bindings) {
    const last = runs.at(-1);
    if (last !== undefined && last.group === binding.group) last.rows.push(binding);
    else runs.push({ group: binding.group, rows: [binding] });
  }
  return runs;
}

export function KeybindingsPanel({ compact }: { compact: boolean }) {
  const enterMode = usePreferences().enterMode;
  return (
    <div className="settings-panel" data-panel="keybindings" data-compact={compact || undefined}>
      <SettingsPanelHead title="Keybindings" description="the shortcuts this build has today" />
      <p className="settings-note">Shortcuts cannot be changed yet.</p>
      {groupRuns(KEYBINDINGS).map((run, i) => (
        <SettingsGroup key={`${run.group}:${i}`} title={run.group}>
          {run.rows.map((binding) => (
            <SettingsRow key={binding.id} label={bindingLabel(binding, enterMode)}>
              <kbd className="settings-chord">{chordLabel(binding.keys)}</kbd>
            </SettingsRow>
          ))}
        </SettingsGroup>
      ))}
    </div>
  );
}
