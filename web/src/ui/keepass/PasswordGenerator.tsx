// The password generator beside the password box: closed until Generate is pressed; what it
// makes is typed into the draft like a typed value and goes nowhere else.
import { useState } from 'react';
import {
  DEFAULT_OPTIONS,
  MAX_LENGTH,
  MIN_LENGTH,
  generatePassword,
  optionsProblem,
  type GeneratorOptions,
} from '../../keepass/generator';
import { Switch } from '../kit/controls';

export function PasswordGenerator(props: {
  disabled: boolean;
  onGenerated: (value: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [options, setOptions] = useState<GeneratorOptions>({ ...DEFAULT_OPTIONS });
  const [lengthText, setLengthText] = useState(String(DEFAULT_OPTIONS.length));
  if (!open)
    return (
      <button
        type="button"
        className="button"
        disabled={props.disabled}
        onClick={() => setOpen(true)}
      >
        Generate
      </button>
    );
  const length = /^\d+$/.test(lengthText.trim()) ? Number(lengthText.trim()) : NaN;
  const current = { ...options, length };
  const problem = optionsProblem(current);
  const classSwitch = (key: keyof Omit<GeneratorOptions, 'length'>, label: string) => (
    <Switch
      label={label}
      checked={options[key]}
      disabled={props.disabled}
      onChange={(on) => setOptions({ ...options, [key]: on })}
    />
  );
  return (
    <div className="kp-generator" role="group" aria-label="Generate password">
      <label className="kp-generator-length">
        <span>Length</span>
        <input
          className="field"
          type="number"
          min={MIN_LENGTH}
          max={MAX_LENGTH}
          value={lengthText}
          aria-invalid={!(length >= MIN_LENGTH && length <= MAX_LENGTH) || undefined}
          onChange={(e) => setLengthText(e.target.value)}
        />
      </label>
      {classSwitch('lower', 'Lower case')}
      {classSwitch('upper', 'Upper case')}
      {classSwitch('digits', 'Digits')}
      {classSwitch('symbols', 'Symbols')}
      <button
        type="button"
        className="button"
        disabled={props.disabled || problem !== null}
        onClick={() => props.onGenerated(generatePassword(current))}
      >
        Generate password
      </button>
      {problem !== null && <p className="kp-field-error">{problem}</p>}
    </div>
  );
}
