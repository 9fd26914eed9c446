// The layout every settings panel is written in: the panel head with its scope line, groups of
// rows, and the switch, select and slider rows; with a search query each row is marked as a hit
// or dimmed by its label, and never removed, so a control in use stays reachable.

import {
  createContext,
  useContext,
  useId,
  useState,
  type ReactNode,
  type Ref,
  type RefCallback,
} from 'react';
import { placeholderTitle } from '../../placeholders/placeholders';
import { foldQuery, textMatches } from '../../settings/settingsNavIds';
import { useSettingsQuery } from '../../settings/settingsQuery';
import { Select, Slider, Switch, type SelectOption } from '../kit/controls';
import { Cross } from '../kit/glyphs';
import './settings.css';

/** The workspace in view, as the pages that keep choices per workspace read it. */
export interface SettingsWorkspace {
  id: string;
  name: string;
  /** The key its own preferences are stored under (the shared project's id when shared). */
  key: string;
}

/** The line under every page title that says where its choices apply. */
export const SettingsScopeContext = createContext<string | null>(null);

/** A page's words under a row by its label, such as where a machine's setting comes from. */
export const SettingsRowSourceContext = createContext<((label: string) => ReactNode) | null>(null);

/** The search look of a row: none without a query, else a hit or dimmed. */
export function rowSearchClass(label: string, query: string): string | undefined {
  if (foldQuery(query) === '') return undefined;
  return textMatches(label, query) ? 'settings-row-hit' : 'settings-row-dim';
}

/** The same look read from the screen's query. */
export function useSearchRowClass(label: string): string | undefined {
  return rowSearchClass(label, useSettingsQuery());
}

export function SettingsPanelHead(props: {
  title: string;
  description: string;
  mark?: ReactNode;
  children?: ReactNode;
  /** False for a sub-section head, which shows no scope line. */
  scoped?: boolean;
}) {
  const scope = useContext(SettingsScopeContext);
  const scoped = props.scoped ?? true;
  return (
    <header className="settings-panel-head">
      <div className="settings-panel-title-line">
        <h2 className="settings-panel-title">{props.title}</h2>
        {props.mark}
        {props.children !== undefined && (
          <div className="settings-panel-head-actions">{props.children}</div>
        )}
      </div>
      <p className="settings-panel-description">{props.description}</p>
      {scoped && scope !== null && <p className="settings-scope">{scope}</p>}
    </header>
  );
}

export function SettingsGroup(props: {
  title?: string;
  description?: ReactNode;
  children: ReactNode;
}) {
  const headingId = useId();
  return (
    <section
      className="settings-group"
      aria-labelledby={props.title !== undefined ? headingId : undefined}
    >
      {props.title !== undefined && (
        <h3 className="settings-group-title" id={headingId}>
          {props.title}
        </h3>
      )}
      {props.description !== undefined && (
        <p className="settings-group-description">{props.description}</p>
      )}
      <dl className="settings-rows">{props.children}</dl>
    </section>
  );
}

export interface SettingsRowProps {
  label: string;
  description?: ReactNode;
  /** Binds the label to a text or number field; never to a button. */
  htmlFor?: string;
  /** A quiet line under the control. */
  note?: ReactNode;
  /** A full-width control under the label. */
  stacked?: boolean;
  placeholder?: boolean;
  placeholderWhat?: string;
  labelId?: string;
  descriptionId?: string;
  children?: ReactNode;
}

export function SettingsRow(props: SettingsRowProps) {
  const search = useSearchRowClass(props.label);
  const sourceOf = useContext(SettingsRowSourceContext);
  const source = sourceOf?.(props.label);
  const classes = [
    'settings-row',
    props.stacked ? 'settings-row-stacked' : null,
    props.placeholder ? 'settings-row-placeholder' : null,
    search,
  ].filter(Boolean);
  const title = props.placeholder
    ? placeholderTitle(props.placeholderWhat ?? props.label)
    : undefined;
  return (
    <div className={classes.join(' ')} data-row={props.label} title={title}>
      <dt className="settings-row-words">
        {props.htmlFor !== undefined ? (
          <label className="settings-row-label" htmlFor={props.htmlFor} id={props.labelId}>
            {props.label}
          </label>
        ) : (
          <span className="settings-row-label" id={props.labelId}>
            {props.label}
          </span>
        )}
        {props.description !== undefined && (
          <span className="settings-row-description" id={props.descriptionId}>
            {props.description}
          </span>
        )}
        {source}
      </dt>
      <dd className="settings-row-control">
        {props.children}
        {props.note !== undefined && <span className="settings-row-note">{props.note}</span>}
      </dd>
    </div>
  );
}

export function SettingsSwitchRow(props: {
  label: string;
  description?: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  accessibleName?: string;
  /** A soft refusal: the switch keeps its focus and its tooltip. */
  disabled?: boolean;
  disabledReason?: string;
  placeholder?: boolean;
  placeholderWhat?: string;
  note?: ReactNode;
}) {
  const descriptionId = useId();
  return (
    <SettingsRow
      label={props.label}
      description={props.description}
      descriptionId={descriptionId}
      note={props.note}
      placeholder={props.placeholder}
      placeholderWhat={props.placeholderWhat}
    >
      <Switch
        label={props.accessibleName ?? props.label}
        className="settings-switch"
        checked={props.checked}
        onChange={props.onChange}
        disabled={props.disabled}
        title={props.disabled ? props.disabledReason : undefined}
        placeholder={props.placeholder ? (props.placeholderWhat ?? props.label) : undefined}
        placeholderWhat={props.placeholderWhat}
        describedBy={props.description !== undefined ? descriptionId : undefined}
      />
    </SettingsRow>
  );
}

export function SettingsSelectRow<V extends string>(props: {
  label: string;
  description?: ReactNode;
  value: V;
  options: readonly SelectOption<V>[];
  onChange: (value: V) => void;
  disabled?: boolean;
}) {
  const labelId = useId();
  const selectId = useId();
  const descriptionId = useId();
  return (
    <SettingsRow
      label={props.label}
      labelId={labelId}
      description={props.description}
      descriptionId={descriptionId}
    >
      <Select
        id={selectId}
        label={props.label}
        labelledBy={labelId}
        value={props.value}
        options={props.options}
        onChange={props.onChange}
        disabled={props.disabled}
        describedBy={props.description !== undefined ? descriptionId : undefined}
      />
    </SettingsRow>
  );
}

export interface SettingsSliderRowProps {
  id: string;
  label: string;
  description?: string | ((draft: number) => string);
  min: number;
  max: number;
  step?: number;
  /** The value the store holds. */
  value: number;
  readout: (value: number) => string;
  /**
   * Called once the value settles, only when it differs from the stored one; may answer the
   * value the store kept, which the thumb then takes.
   */
  onSettle: (value: number) => number | void;
  disabled?: boolean;
  disabledReason?: string;
}

/** The thumb moves a draft; the store is written once on settle; a stored change moves the thumb. */
export function SettingsSliderRow(props: SettingsSliderRowProps) {
  const [draft, setDraft] = useState(props.value);
  const [held, setHeld] = useState(props.value);
  // A stored value changed elsewhere moves the thumb.
  if (held !== props.value) {
    setHeld(props.value);
    setDraft(props.value);
  }
  const descriptionId = useId();
  const description =
    typeof props.description === 'function' ? props.description(draft) : props.description;
  const settle = (value: number) => {
    if (value === props.value) {
      setDraft(value);
      return;
    }
    const kept = props.onSettle(value);
    setDraft(typeof kept === 'number' ? kept : value);
  };
  return (
    <SettingsRow
      label={props.label}
      htmlFor={props.id}
      description={description}
      descriptionId={descriptionId}
      note={props.disabled ? props.disabledReason : undefined}
    >
      <Slider
        id={props.id}
        value={draft}
        min={props.min}
        max={props.max}
        step={props.step}
        readout={props.readout(draft)}
        valueText={props.readout(draft)}
        onInput={setDraft}
        onCommit={settle}
        disabled={props.disabled}
        describedBy={description !== undefined ? descriptionId : undefined}
      />
    </SettingsRow>
  );
}

export interface Chip {
  key: string;
  label: string;
  /** A value the source no longer offers: drawn dashed and muted. */
  missing?: boolean;
  remove?: {
    name: string;
    disabled?: boolean;
    onRemove: () => void;
    ref?: RefCallback<HTMLButtonElement>;
  };
  /** The label as a button that opens something about the chip. */
  open?: {
    name: string;
    expanded: boolean;
    controls?: string;
    dot?: string;
    onOpen: () => void;
    ref?: RefCallback<HTMLButtonElement>;
  };
}

/** Chosen values as pills; an empty list draws nothing. */
export function ChipList({ chips, labelledBy }: { chips: readonly Chip[]; labelledBy?: string }) {
  if (chips.length === 0) return null;
  return (
    <ul className="settings-chips" aria-labelledby={labelledBy}>
      {chips.map((chip) => (
        <li
          key={chip.key}
          className="settings-chip"
          data-missing={chip.missing === true || undefined}
        >
          {chip.open !== undefined ? (
            <button
              type="button"
              className="settings-chip-open"
              aria-label={chip.open.name}
              aria-expanded={chip.open.expanded}
              aria-controls={chip.open.controls}
              ref={chip.open.ref}
              onClick={chip.open.onOpen}
            >
              {chip.open.dot !== undefined && (
                <span
                  className="settings-chip-dot"
                  aria-hidden="true"
                  style={{ background: chip.open.dot }}
                />
              )}
              {chip.label}
            </button>
          ) : (
            <span className="settings-chip-label">{chip.label}</span>
          )}
          {chip.remove !== undefined && (
            <button
              type="button"
              className="settings-chip-remove"
              aria-label={chip.remove.name}
              disabled={chip.remove.disabled}
              ref={chip.remove.ref}
              onClick={chip.remove.onRemove}
            >
              <Cross size={12} />
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}

/** A field that adds to a list: Enter or the button adds, a refusal is shown under it. */
export function AddField({
  fieldRef,
  ...props
}: {
  name: string;
  placeholder?: string;
  maxLength?: number;
  buttonLabel: string;
  draft: string;
  onDraft: (text: string) => void;
  onAdd: () => void;
  problem: string | null;
  fieldRef?: Ref<HTMLInputElement>;
  /** Further buttons beside the field. */
  children?: ReactNode;
}) {
  const problemId = useId();
  return (
    <>
      <div className="settings-add">
        <input
          ref={fieldRef}
          className="settings-field"
          aria-label={props.name}
          placeholder={props.placeholder}
          maxLength={props.maxLength}
          aria-invalid={props.problem !== null || undefined}
          aria-describedby={props.problem !== null ? problemId : undefined}
          value={props.draft}
          onChange={(event) => props.onDraft(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              props.onAdd();
            }
          }}
        />
        <button type="button" className="settings-button" onClick={props.onAdd}>
          {props.buttonLabel}
        </button>
        {props.children}
      </div>
      {props.problem !== null && (
        <p className="settings-field-error" id={problemId} role="alert">
          {props.problem}
        </p>
      )}
    </>
  );
}
