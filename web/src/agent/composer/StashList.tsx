// The drafts set aside on this device, newest first, each applied here or deleted.

import { useEffect, useRef, useSyncExternalStore } from 'react';
import { deleteStash, listStash, subscribeStash } from '../stash';

/** "just now", "5m ago", "3h ago", "4d ago": each rounded to the nearest whole unit. */
export function stashAge(ms: number): string {
  const minutes = ms / 60_000;
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${Math.round(minutes)}m ago`;
  const hours = minutes / 60;
  if (hours < 48) return `${Math.round(hours)}h ago`;
  return `${Math.round(hours / 24)}d ago`;
}

export const NOTHING_STASHED =
  'Nothing stashed. Press the stash key in a box with words to set them aside.';

const firstLine = (text: string) => text.split('\n').find((line) => line.trim() !== '') ?? '';

export function StashList({
  onApply,
  onClose,
  now = Date.now,
}: {
  onApply: (id: string) => void;
  onClose: () => void;
  now?: () => number;
}) {
  const entries = useSyncExternalStore(
    subscribeStash,
    () => listStash(),
    () => listStash(),
  );
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    close.current?.focus({ preventScroll: true });
  }, []);
  const at = now();
  return (
    <section
      className="composer-stash"
      aria-label="Stashed drafts"
      onKeyDown={(event) => {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        event.stopPropagation();
        onClose();
      }}
    >
      {entries.length === 0 ? (
        <p className="composer-stash-empty">{NOTHING_STASHED}</p>
      ) : (
        <ul className="composer-stash-list">
          {entries.map((entry) => {
            const line = firstLine(entry.text);
            const images =
              entry.imageCount > 0
                ? ` · ${entry.imageCount} ${entry.imageCount === 1 ? 'image' : 'images'}`
                : '';
            return (
              <li key={entry.id} className="composer-stash-entry">
                <span className="composer-stash-text">
                  <span className="composer-stash-line">
                    {line === '' ? '(images only)' : line}
                  </span>
                  <span className="composer-stash-meta">
                    {`${entry.label || 'Session'} · ${stashAge(at - entry.createdAt)}${images}`}
                  </span>
                </span>
                <button type="button" className="button" onClick={() => onApply(entry.id)}>
                  Apply
                </button>
                <button
                  type="button"
                  className="button"
                  aria-label={`Delete stash from ${entry.label || 'session'}`}
                  onClick={() => deleteStash(entry.id)}
                >
                  Delete
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="composer-stash-foot">
        <button ref={close} type="button" className="button" onClick={onClose}>
          Close
        </button>
      </div>
    </section>
  );
}
