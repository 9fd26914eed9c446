// The "Done means" editor: one field per step, an add field and Restore defaults. It holds no
// copy of the list: every change is written over the list the store holds at that moment.

import { useId, useRef, useState, type KeyboardEvent } from 'react';
import {
  DEFAULT_DONE_PRESETS,
  MAX_DONE_PRESETS,
  cleanDonePresetText,
  donePresetProblem,
  isDefaultDonePresets,
  newDonePresetId,
  type DonePreset,
} from '../../settings/donePresets';
import { preferences, setPreference, usePreferences } from '../../settings/preferences';
import { AddField, SettingsRow } from './SettingsRow';

const NO_ROOM = 'No room left in this list: shorten or remove a step first.';

/** Writes a list; answers whether the store kept every step of it. */
function storeSteps(steps: DonePreset[]): boolean {
  const kept = setPreference('donePresets', steps).donePresets;
  return steps.every((step) => kept.some((k) => k.id === step.id));
}

function StepField({
  onElement,
  ...props
}: {
  step: DonePreset;
  position: number;
  onElement: (element: HTMLInputElement | null) => void;
  onRemove: () => void;
}) {
  const { step } = props;
  const [draft, setDraft] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const problemId = useId();
  const save = () => {
    if (draft === null) return;
    if (draft.trim() === '') {
      // Removing is the Remove button's job.
      setDraft(null);
      setProblem(null);
      return;
    }
    const why = donePresetProblem(draft);
    if (why !== null) {
      setProblem(why);
      return;
    }
    const text = cleanDonePresetText(draft);
    const current = preferences().donePresets;
    if (text !== step.text && current.some((s) => s.id === step.id)) {
      const next = current.map((s) => (s.id === step.id ? { ...s, text } : s));
      if (!storeSteps(next)) {
        setProblem(NO_ROOM);
        return;
      }
    }
    setDraft(null);
    setProblem(null);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      save();
    } else if (event.key === 'Escape' && draft !== null) {
      // Only an edit in progress takes Escape; otherwise it stays with the settings screen.
      event.preventDefault();
      event.stopPropagation();
      setDraft(null);
      setProblem(null);
    }
  };
  return (
    <li className="done-step">
      <input
        ref={onElement}
        className="settings-field"
        aria-label={`Done means step ${props.position}`}
        aria-invalid={problem !== null || undefined}
        aria-describedby={problem !== null ? problemId : undefined}
        value={draft ?? step.text}
        onChange={(event) => setDraft(event.currentTarget.value)}
        onBlur={save}
        onKeyDown={onKeyDown}
      />
      <button
        type="button"
        className="settings-button"
        aria-label={`Remove ${step.text}`}
        onClick={props.onRemove}
      >
        Remove
      </button>
      {problem !== null && (
        <p className="settings-field-error" id={problemId} role="alert">
          {problem}
        </p>
      )}
    </li>
  );
}

export function DonePresetSettings() {
  const steps = usePreferences().donePresets;
  const fields = useRef(new Map<string, HTMLInputElement>());
  const addField = useRef<HTMLInputElement>(null);
  const [draft, setDraft] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const focusStep = (index: number) => {
    const list = preferences().donePresets;
    const id = list[index]?.id;
    const target = id !== undefined ? fields.current.get(id) : undefined;
    (target ?? addField.current)?.focus();
  };
  const remove = (id: string) => {
    const current = preferences().donePresets;
    const index = current.findIndex((s) => s.id === id);
    setPreference(
      'donePresets',
      current.filter((s) => s.id !== id),
    );
    // The focus goes to the field now at its place, or the add field after the last.
    requestAnimationFrame(() => focusStep(index));
  };
  const add = () => {
    if (draft.trim() === '') return;
    const why = donePresetProblem(draft);
    if (why !== null) {
      setProblem(why);
      return;
    }
    const current = preferences().donePresets;
    if (current.length >= MAX_DONE_PRESETS) {
      setProblem(`This list is full at ${MAX_DONE_PRESETS} steps.`);
      return;
    }
    const step = { id: newDonePresetId(current), text: cleanDonePresetText(draft) };
    if (!storeSteps([...current, step])) {
      setProblem(NO_ROOM);
      return;
    }
    setDraft('');
    setProblem(null);
  };
  return (
    <SettingsRow
      label="Done means"
      description="Steps you can check in New session to add under an agent's first message. They are sent as you write them, and the checks are kept per workspace."
      stacked
    >
      <ol className="done-steps">
        {steps.map((step, i) => (
          <StepField
            key={step.id}
            step={step}
            position={i + 1}
            onElement={(element) => {
              if (element) fields.current.set(step.id, element);
              else fields.current.delete(step.id);
            }}
            onRemove={() => remove(step.id)}
          />
        ))}
      </ol>
      <AddField
        fieldRef={addField}
        name="Add a done means step"
        placeholder="Add a done means step"
        buttonLabel="Add"
        draft={draft}
        onDraft={(text) => {
          setDraft(text);
          setProblem(null);
        }}
        onAdd={add}
        problem={problem}
      >
        <button
          type="button"
          className="settings-button"
          disabled={isDefaultDonePresets(steps)}
          onClick={() => {
            setPreference(
              'donePresets',
              DEFAULT_DONE_PRESETS.map((s) => ({ ...s })),
            );
            // The button disables itself: the focus moves to the first step.
            requestAnimationFrame(() => focusStep(0));
          }}
        >
          Restore defaults
        </button>
      </AddField>
    </SettingsRow>
  );
}
