// A seconds setting: the presets inside its bounds and "Custom", which adds an amount and a unit.
// Leaving the whole control, or Enter, stores the typed amount.

import { useRef, useState } from 'react';
import {
  bestUnit,
  checkDuration,
  durationPresets,
  formatSeconds,
  toUnitText,
  type DurationUnit,
} from '../../../settings/tools/formWords';
import { Select } from '../../kit/controls';
import type { FieldControlProps } from './fieldControl';

const CUSTOM = 'custom';
const UNITS: { value: DurationUnit; label: string }[] = [
  { value: 'seconds', label: 'seconds' },
  { value: 'minutes', label: 'minutes' },
  { value: 'hours', label: 'hours' },
];

export function DurationField(props: FieldControlProps) {
  const { field } = props;
  const stored = typeof props.stored === 'number' ? props.stored : undefined;
  const presets = durationPresets(field);
  const [picked, setPicked] = useState<number | null>(null);
  const [custom, setCustom] = useState(false);
  const [unit, setUnit] = useState<DurationUnit>(() => bestUnit(stored));
  const [amount, setAmount] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const shown = picked ?? stored;
  const isPreset = shown !== undefined && presets.includes(shown);
  const showCustom = custom || !isPreset;
  const submit = async (inUnit: DurationUnit = unit) => {
    if (amount === null) return;
    const checked = checkDuration(field.title, amount, inUnit, field);
    if ('error' in checked) {
      props.refuse(checked.error);
      return;
    }
    if (await props.save(checked.value)) setAmount(null);
  };
  return (
    <div
      className="tools-duration"
      ref={box}
      onBlur={(e) => {
        if (box.current?.contains(e.relatedTarget as Node | null)) return;
        void submit();
      }}
    >
      <Select
        id={props.inputId}
        label={field.title}
        labelledBy={props.labelId}
        value={showCustom ? CUSTOM : String(shown)}
        disabled={props.disabled || props.saving}
        options={[
          ...presets.map((s) => ({ value: String(s), label: formatSeconds(s) })),
          { value: CUSTOM, label: 'Custom' },
        ]}
        onChange={(value) => {
          if (value === CUSTOM) {
            setCustom(true);
            return;
          }
          setCustom(false);
          setPicked(Number(value));
          void props.save(Number(value)).finally(() => setPicked(null));
        }}
      />
      {showCustom && (
        <>
          <input
            className="settings-field tools-duration-amount"
            aria-label={`${field.title} amount`}
            inputMode="decimal"
            disabled={props.disabled}
            value={amount ?? (stored === undefined ? '' : toUnitText(stored, unit))}
            onChange={(e) => setAmount(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void submit();
              }
            }}
          />
          <Select
            id={`${props.inputId}-unit`}
            label={`${field.title} unit`}
            value={unit}
            options={UNITS}
            disabled={props.disabled}
            onChange={(next) => {
              setUnit(next);
              // A typed amount is read in the new unit; otherwise only the shown value changes.
              if (amount !== null) void submit(next);
            }}
          />
        </>
      )}
    </div>
  );
}
