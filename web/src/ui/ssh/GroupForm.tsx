// The one-field name form of a group write (create or rename): it takes the focus with its text
// selected, refuses a blank name, keeps the text and says the daemon's sentence on a refusal,
// and Escape closes the form alone.
import { useEffect, useRef, useState } from 'react';
import type { WriteOutcome } from '../../ssh/useSshHosts';

export function GroupForm(props: {
  label: string;
  initial: string;
  submitLabel: string;
  disabled: boolean;
  onSubmit: (name: string) => Promise<WriteOutcome>;
  onClose: () => void;
  onDone: (name: string) => void;
}) {
  const [text, setText] = useState(props.initial);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    box.current?.focus();
    box.current?.select();
  }, []);
  const blank = text.trim() === '';
  return (
    <form
      className="host-group-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (blank || props.disabled) return;
        const name = text.trim();
        void props.onSubmit(name).then((outcome) => {
          if (outcome.ok) props.onDone(name);
          else setError(outcome.message);
        });
      }}
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        e.nativeEvent.stopImmediatePropagation();
        e.stopPropagation();
        props.onClose();
      }}
    >
      <input
        ref={box}
        className="field host-input"
        aria-label={props.label}
        placeholder={props.label}
        value={text}
        aria-invalid={error !== null || undefined}
        onChange={(e) => setText(e.target.value)}
      />
      <button type="submit" className="button button-primary" disabled={blank || props.disabled}>
        {props.submitLabel}
      </button>
      <button type="button" className="button" onClick={props.onClose}>
        Cancel
      </button>
      {error !== null && <p className="host-field-error">{error}</p>}
    </form>
  );
}
