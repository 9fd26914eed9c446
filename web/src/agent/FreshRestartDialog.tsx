// "Restart from latest message": a new conversation in the same session that starts from the
// person's newest message, reviewed here first; pictures that cannot go again are named.

import { useId, useRef, useState } from 'react';
import { DialogShell } from '../ui/kit/DialogShell';
import type { SeedDraft } from './freshRestart';
import '../ui/kit/button.css';

export const FRESH_TITLE = 'Restart from latest message?';
export const FRESH_BODY =
  'A new conversation starts in this session with only the message below. Earlier conversational context is omitted: the agent does not see the previous messages, only its normal project and user instructions. The previous conversation stays readable above the marker and in Past sessions.';
export const FRESH_CONFIRM = 'Start new conversation';

export function droppedLine(count: number): string | null {
  if (count <= 0) return null;
  return count === 1
    ? '1 image of that message cannot be sent again from here; attach it again after the restart if the agent needs it.'
    : `${count} images of that message cannot be sent again from here; attach them again after the restart if the agent needs them.`;
}

export function FreshRestartDialog({
  seed,
  running,
  onCancel,
  onConfirm,
}: {
  seed: SeedDraft;
  /** The CLI still runs: its current turn ends. */
  running: boolean;
  onCancel: () => void;
  onConfirm: (text: string, images: SeedDraft['images']) => void;
}) {
  const ids = useId();
  const [text, setText] = useState(seed.text);
  const [images, setImages] = useState(seed.images);
  const field = useRef<HTMLTextAreaElement>(null);
  const dropped = droppedLine(seed.dropped);
  const empty = text.trim() === '' && images.length === 0;
  return (
    <DialogShell title={FRESH_TITLE} scrim="above" focusRef={field} onCancel={onCancel}>
      <p className="dialog-body">{FRESH_BODY + (running ? ' The current turn ends.' : '')}</p>
      <label className="dialog-field" htmlFor={`${ids}-text`}>
        <span className="dialog-field-label">First message</span>
        <textarea
          ref={field}
          id={`${ids}-text`}
          className="dialog-input"
          rows={8}
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
      </label>
      {images.length > 0 && (
        <ul className="fresh-images" aria-label="Images">
          {images.map((image, i) => (
            <li key={i} className="fresh-image">
              <span>{`Image ${i + 1} (${image.media_type})`}</span>
              <button
                type="button"
                className="button"
                aria-label={`Remove image ${i + 1}`}
                onClick={() => setImages(images.filter((_, j) => j !== i))}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
      {dropped !== null && <p className="dialog-body fresh-dropped">{dropped}</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="button button-primary"
          disabled={empty}
          onClick={() => onConfirm(text, images)}
        >
          {FRESH_CONFIRM}
        </button>
      </div>
    </DialogShell>
  );
}
