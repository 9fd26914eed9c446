// "Done means" in the New session sheet: the presets of Settings > General as checkboxes whose
// texts follow the first message under one heading. The checks are remembered per workspace in
// the synced preferences; a sheet without a workspace keeps them until it closes.

import { useId, useState } from 'react';
import { normaliseWorkspaceDoneChecks } from '../../settings/donePresets';
import { preferences, usePreferences, writePreferences } from '../../settings/preferences';
import { checkedPresetTexts, composeFirstMessage } from '../work';

export const DONE_PRESETS_LABEL = 'Done means';
export const DONE_PRESETS_EMPTY_HINT =
  'Added after your first message; nothing is sent without one.';
export const DONE_PRESETS_PREVIEW_LABEL = 'Sent as the first message';

/**
 * The checked preset ids for a workspace and their toggle. A toggle reads the store when it
 * writes, so two quick clicks never overwrite each other; the whole map is stored normalised
 * against the presets and the workspaces the sheet offers.
 */
export function useDonePresets(workspaceKey: string | null, knownKeys: readonly string[]) {
  const prefs = usePreferences();
  const [unsaved, setUnsaved] = useState<string[]>([]);
  const checked =
    workspaceKey === null ? unsaved : (prefs.workspaceDonePresets[workspaceKey] ?? []);
  const toggle = (id: string, on: boolean) => {
    const flip = (list: readonly string[]) =>
      on ? [...list.filter((x) => x !== id), id] : list.filter((x) => x !== id);
    if (workspaceKey === null) {
      setUnsaved(flip);
      return;
    }
    const now = preferences();
    const map = {
      ...now.workspaceDonePresets,
      [workspaceKey]: flip(now.workspaceDonePresets[workspaceKey] ?? []),
    };
    const known = [...new Set([...knownKeys, workspaceKey])];
    writePreferences({
      ...now,
      workspaceDonePresets: normaliseWorkspaceDoneChecks(map, now.donePresets, known),
    });
  };
  const steps = checkedPresetTexts(prefs.donePresets, checked);
  return { presets: prefs.donePresets, checked, toggle, steps };
}

/** What Start sends as the first message: the typed one, then the checked presets. */
export function composedMessage(message: string, steps: readonly string[]): string {
  return composeFirstMessage(message.trim(), steps);
}

export function DonePresets({
  presets,
  checked,
  onToggle,
  message,
  sent,
}: {
  presets: readonly { id: string; text: string }[];
  checked: readonly string[];
  onToggle: (id: string, on: boolean) => void;
  message: string;
  sent: string;
}) {
  const ids = useId();
  if (presets.length === 0) return null;
  return (
    <fieldset className="start-done">
      <legend className="start-cell-label">{DONE_PRESETS_LABEL}</legend>
      {presets.map((preset) => (
        <label key={preset.id} className="start-done-row">
          <input
            type="checkbox"
            checked={checked.includes(preset.id)}
            onChange={(event) => onToggle(preset.id, event.target.checked)}
          />
          <span>{preset.text}</span>
        </label>
      ))}
      {message.trim() === '' && <p className="start-help">{DONE_PRESETS_EMPTY_HINT}</p>}
      {sent !== message && message.trim() !== '' && (
        <>
          <span className="start-cell-label" id={`${ids}-preview`}>
            {DONE_PRESETS_PREVIEW_LABEL}
          </span>
          <pre
            className="start-done-preview"
            tabIndex={0}
            role="region"
            aria-labelledby={`${ids}-preview`}
          >
            {sent}
          </pre>
        </>
      )}
    </fieldset>
  );
}
