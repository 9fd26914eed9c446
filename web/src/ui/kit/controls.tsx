// Form controls of the kit: select, segmented control, switch, slider and the inline editor.
import {
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { Check, ChevronDown } from 'lucide-react';
import { AnchoredPopover } from './AnchoredPopover';
import { listStep, stepEnabled } from './listFocus';
import './controls.css';
import { placeholderTitle } from '../../placeholders/placeholders';
import { refusalText } from '../../core/controlError';

export const DANGER_FLAG = 'caution';
export const INLINE_REFUSED = 'The name was not accepted.';

// ---------------------------------------------------------------- select

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
  description?: string;
  danger?: boolean;
  disabled?: boolean;
  reason?: string;
}

export interface SelectProps<V extends string = string> {
  id: string;
  label: string;
  labelledBy?: string;
  value: V;
  options: readonly SelectOption<V>[];
  onChange: (value: V) => void;
  disabled?: boolean;
  placeholder?: string;
  describedBy?: string;
  inlineDescription?: boolean;
  className?: string;
}

/** A select-only combobox: the focus stays on the button, which points at the caret's row. */
export function Select<V extends string>(props: SelectProps<V>) {
  const { id, options, value, onChange } = props;
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [caret, setCaret] = useState(0);
  const inert = !!props.disabled || options.length === 0;
  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = options[selectedIndex];
  const refused = (i: number) => !!options[i]?.disabled;

  const openList = () => {
    if (inert) return;
    setCaret(
      selectedIndex >= 0 ? selectedIndex : stepEnabled({ to: 'first' }, 0, options.length, refused),
    );
    setOpen(true);
  };
  const closeList = () => setOpen(false);
  const pick = (i: number) => {
    const option = options[i];
    if (!option || option.disabled) return;
    setOpen(false);
    button.current?.focus();
    if (option.value !== value) onChange(option.value);
  };

  useEffect(() => {
    if (open)
      document.getElementById(`${id}-option-${caret}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [open, caret, id]);

  const onKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (inert) return;
    if (!open) {
      if (['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(event.key)) {
        event.preventDefault();
        openList();
      }
      return;
    }
    if (event.key === 'Escape') {
      // The key goes no further, so the screen behind keeps whatever Escape means there.
      event.preventDefault();
      event.stopPropagation();
      event.nativeEvent.stopImmediatePropagation();
      closeList();
      button.current?.focus();
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      pick(caret);
    } else if (event.key === 'Tab') {
      closeList();
    } else {
      const step = listStep(event.key);
      if (step) {
        event.preventDefault();
        setCaret(stepEnabled(step, caret, options.length, refused));
      }
    }
  };

  return (
    <>
      <button
        ref={button}
        id={id}
        type="button"
        role="combobox"
        className={['field select', props.className].filter(Boolean).join(' ')}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? `${id}-listbox` : undefined}
        aria-activedescendant={open ? `${id}-option-${caret}` : undefined}
        aria-labelledby={props.labelledBy}
        aria-label={props.labelledBy ? undefined : props.label}
        aria-describedby={props.describedBy}
        aria-disabled={inert || undefined}
        data-value={value}
        onClick={() => (open ? closeList() : openList())}
        onKeyDown={onKey}
      >
        <span className="select-label">{selected?.label ?? props.placeholder ?? ''}</span>
        {selected?.description && (props.inlineDescription ?? true) && (
          <span className="select-description">{selected.description}</span>
        )}
        {selected?.danger && <span className="select-flag">{DANGER_FLAG}</span>}
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      <AnchoredPopover
        anchor={button}
        open={open}
        onClose={closeList}
        role="listbox"
        label={props.label}
        id={`${id}-listbox`}
        className="select-list"
      >
        {options.map((option, i) => (
          <div
            key={option.value}
            id={`${id}-option-${i}`}
            role="option"
            aria-selected={option.value === value}
            aria-disabled={option.disabled || undefined}
            className="select-option"
            data-active={i === caret || undefined}
            data-danger={option.danger || undefined}
            onMouseDown={(event) => event.preventDefault()}
            onPointerEnter={() => {
              if (!option.disabled) setCaret(i);
            }}
            onClick={() => pick(i)}
          >
            <span className="select-option-text">
              <span className="select-option-label">{option.label}</span>
              {option.danger && <span className="select-flag">{DANGER_FLAG}</span>}
              {option.description && (
                <span className="select-description">{option.description}</span>
              )}
              {option.disabled && option.reason && (
                <span className="select-description">{option.reason}</span>
              )}
            </span>
            {option.value === value && <Check size={14} aria-hidden="true" />}
          </div>
        ))}
      </AnchoredPopover>
    </>
  );
}

// ---------------------------------------------------------------- segmented control

export interface SegmentedOption<V extends string = string> {
  value: V;
  label: string;
  icon?: ReactNode;
  hint?: string;
  placeholder?: string;
  placeholderWhat?: string;
  placeholderCard?: number;
}

export interface SegmentedProps<V extends string = string> {
  label: string;
  value: V;
  options: readonly SegmentedOption<V>[];
  onChange: (value: V) => void;
  className?: string;
  disabled?: boolean;
  disabledReason?: string;
}

/** A radio group: only the checked option is a tab stop; arrows select over selectable options. */
export function Segmented<V extends string>(props: SegmentedProps<V>) {
  const { options, value, onChange, disabled } = props;
  const buttons = useRef(new Map<number, HTMLButtonElement>());
  const selectable = (i: number) => !disabled && !options[i]?.placeholder;
  const onKey = (event: KeyboardEvent<HTMLButtonElement>, i: number) => {
    const forward = event.key === 'ArrowRight' || event.key === 'ArrowDown';
    const back = event.key === 'ArrowLeft' || event.key === 'ArrowUp';
    if (!forward && !back) return;
    event.preventDefault();
    if (disabled) return;
    const next = stepEnabled({ move: forward ? 1 : -1 }, i, options.length, (j) => !selectable(j));
    const option = options[next];
    if (!option || !selectable(next)) return;
    buttons.current.get(next)?.focus();
    if (option.value !== value) onChange(option.value);
  };
  const checkedIndex = options.findIndex((option) => option.value === value);
  return (
    <div
      role="radiogroup"
      aria-label={props.label}
      className={['segmented', props.className].filter(Boolean).join(' ')}
    >
      {options.map((option, i) => {
        const refused = disabled || !!option.placeholder;
        const title = disabled
          ? props.disabledReason
          : option.placeholder
            ? placeholderTitle(option.placeholderWhat ?? option.label, option.placeholderCard)
            : option.hint;
        return (
          <button
            key={option.value}
            ref={(element) => {
              if (element) buttons.current.set(i, element);
              else buttons.current.delete(i);
            }}
            type="button"
            role="radio"
            aria-checked={option.value === value}
            aria-disabled={refused || undefined}
            tabIndex={i === (checkedIndex >= 0 ? checkedIndex : 0) ? 0 : -1}
            title={title}
            className="segmented-option"
            onClick={() => {
              if (!refused && option.value !== value) onChange(option.value);
            }}
            onKeyDown={(event) => onKey(event, i)}
          >
            {option.icon}
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

// ---------------------------------------------------------------- switch

export interface SwitchProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  hardDisabled?: boolean;
  placeholder?: string;
  placeholderWhat?: string;
  describedBy?: string;
  keyShortcuts?: string;
  title?: string;
  id?: string;
  className?: string;
}

export function Switch(props: SwitchProps) {
  const inert = !!props.disabled || !!props.hardDisabled || !!props.placeholder;
  const flip = () => {
    if (!inert) props.onChange(!props.checked);
  };
  return (
    <button
      id={props.id}
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-disabled={
        (props.disabled || !!props.placeholder) && !props.hardDisabled ? true : undefined
      }
      aria-describedby={props.describedBy}
      aria-keyshortcuts={props.keyShortcuts}
      disabled={props.hardDisabled}
      title={
        props.placeholder ? placeholderTitle(props.placeholderWhat ?? 'this toggle') : props.title
      }
      className={['switch', props.className].filter(Boolean).join(' ')}
      onClick={flip}
      onKeyDown={(event) => {
        if (event.key !== ' ') return;
        // Handled here once, and the page does not scroll.
        event.preventDefault();
        flip();
      }}
      onKeyUp={(event) => {
        if (event.key === ' ') event.preventDefault();
      }}
    >
      <span className="switch-track" aria-hidden="true">
        <span className="switch-thumb" />
      </span>
      <span className="switch-label">{props.label}</span>
    </button>
  );
}

// ---------------------------------------------------------------- slider

export interface SliderProps {
  id?: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  readout: string;
  onInput: (value: number) => void;
  onCommit: (value: number) => void;
  describedBy?: string;
  valueText?: string;
  disabled?: boolean;
  label?: string;
}

/** The platform's range input in the theme's look; commits once per settled value. */
export function Slider(props: SliderProps) {
  const input = useRef<HTMLInputElement>(null);
  const dragging = useRef(false);
  const released = useRef<number | null>(null);
  const latestCommit = useRef(props.onCommit);
  useEffect(() => {
    latestCommit.current = props.onCommit;
  });
  useEffect(() => {
    const element = input.current;
    if (!element) return undefined;
    // The release is heard on the whole window: the pointer may let go anywhere.
    const onRelease = () => {
      if (!dragging.current) return;
      dragging.current = false;
      released.current = Number(element.value);
      latestCommit.current(released.current);
    };
    // The settled change: ignored during a drag, swallowed once right after a release that
    // already committed the same value (some engines fire it then), committed otherwise.
    const onChange = () => {
      if (dragging.current) return;
      const value = Number(element.value);
      const echo = released.current === value;
      released.current = null;
      if (!echo) latestCommit.current(value);
    };
    const onKey = () => {
      released.current = null;
    };
    window.addEventListener('pointerup', onRelease);
    window.addEventListener('pointercancel', onRelease);
    element.addEventListener('change', onChange);
    element.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerup', onRelease);
      window.removeEventListener('pointercancel', onRelease);
      element.removeEventListener('change', onChange);
      element.removeEventListener('keydown', onKey);
    };
  }, []);
  const span = props.max - props.min;
  const fill = span === 0 ? 0 : ((props.value - props.min) / span) * 100;
  return (
    <span className="slider" data-disabled={props.disabled || undefined}>
      <input
        ref={input}
        id={props.id}
        type="range"
        className="slider-input"
        min={props.min}
        max={props.max}
        step={props.step ?? 1}
        value={props.value}
        disabled={props.disabled}
        aria-label={props.label}
        aria-describedby={props.describedBy}
        aria-valuetext={props.valueText}
        style={{ '--slider-fill': `${fill}%` } as CSSProperties}
        onPointerDown={() => {
          dragging.current = true;
          released.current = null;
        }}
        onChange={(event) => props.onInput(Number(event.currentTarget.value))}
      />
      <span className="slider-readout" aria-hidden="true">
        {props.readout}
      </span>
    </span>
  );
}

// ---------------------------------------------------------------- inline editor

export interface InlineInputProps {
  initial?: string;
  placeholder?: string;
  onSubmit: (value: string) => void | Promise<unknown>;
  onCancel: () => void;
  onDone?: () => void;
}

/** Renaming in place: Enter or leaving commits, Escape cancels, a refusal keeps the editor open. */
export function InlineInput(props: InlineInputProps) {
  const field = useRef<HTMLInputElement>(null);
  const [text, setText] = useState(props.initial ?? '');
  const [error, setError] = useState<string | null>(null);
  const inFlight = useRef(false);
  const mounted = useRef(true);
  const errorId = `${useId()}-error`;
  useLayoutEffect(() => {
    mounted.current = true;
    field.current?.focus();
    field.current?.select();
    return () => {
      mounted.current = false;
    };
  }, []);
  const commit = () => {
    if (inFlight.current) return;
    const value = text.trim();
    if (value === '') {
      props.onCancel();
      return;
    }
    setError(null);
    const answer = props.onSubmit(value);
    if (!(answer instanceof Promise)) {
      props.onDone?.();
      return;
    }
    inFlight.current = true;
    answer.then(
      () => {
        inFlight.current = false;
        props.onDone?.();
      },
      (reason: unknown) => {
        inFlight.current = false;
        if (!mounted.current) return;
        setError(refusalText(reason, INLINE_REFUSED));
        field.current?.focus();
      },
    );
  };
  return (
    <span className="inline-input">
      <input
        ref={field}
        className="inline-input-field"
        value={text}
        placeholder={props.placeholder}
        aria-invalid={error !== null || undefined}
        aria-describedby={error !== null ? errorId : undefined}
        onChange={(event) => setText(event.target.value)}
        onBlur={commit}
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === 'Enter') {
            event.preventDefault();
            commit();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            props.onCancel();
          }
        }}
      />
      {error !== null && (
        <span id={errorId} className="inline-input-error" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}
