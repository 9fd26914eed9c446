// The row of keys a phone's soft keyboard lacks, under a terminal pane: each writes its sequence
// into the pane's stream, Ctrl is held for the next key, and the last key shows or hides the
// soft keyboard.

import { KeyboardGlyph } from '../kit/glyphs';
import { EXTRA_KEYS } from './keys';
import './extraKeys.css';

export interface ExtraKeysProps {
  onKey: (sequence: string) => void;
  /** The sticky Ctrl is held. */
  ctrl: boolean;
  onCtrl: () => void;
  onKeyboard: () => void;
  /** A press leaves the focus where it is (in the terminal, keeping its keyboard up). */
  keepFocus?: boolean;
  disabled?: boolean;
}

export function ExtraKeys({
  onKey,
  ctrl,
  onCtrl,
  onKeyboard,
  keepFocus,
  disabled,
}: ExtraKeysProps) {
  const hold = (event: { preventDefault(): void }) => {
    if (keepFocus) event.preventDefault();
  };
  return (
    <div className="extra-keys" role="toolbar" aria-label="Terminal keys">
      {EXTRA_KEYS.map((key) => (
        <button
          key={key.id}
          type="button"
          className="extra-key"
          aria-label={key.label}
          aria-pressed={key.sequence === null ? ctrl : undefined}
          disabled={disabled}
          onPointerDown={hold}
          onMouseDown={hold}
          onClick={() => (key.sequence === null ? onCtrl() : onKey(key.sequence))}
        >
          {key.id}
        </button>
      ))}
      <button
        type="button"
        className="extra-key"
        aria-label="Keyboard"
        onPointerDown={hold}
        onMouseDown={hold}
        onClick={onKeyboard}
      >
        <KeyboardGlyph size={16} />
      </button>
    </div>
  );
}
