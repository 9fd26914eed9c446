// A labelled image picker around a hidden file input. The input is emptied only after the files
// were handled, so picking the same file again still reports a change.

import { useRef, type ComponentType } from 'react';
import type { GlyphProps } from '../../ui/kit/glyphs';

export function AttachControl({
  icon: Icon,
  label,
  multiple = false,
  capture,
  compact = false,
  disabled = false,
  onFiles,
}: {
  icon: ComponentType<GlyphProps>;
  label: string;
  multiple?: boolean;
  capture?: 'environment' | 'user';
  compact?: boolean;
  disabled?: boolean;
  onFiles: (files: File[]) => Promise<void>;
}) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button
        type="button"
        className="button composer-icon-button"
        aria-label={label}
        title={label}
        disabled={disabled}
        data-compact={compact || undefined}
        onClick={() => input.current?.click()}
      >
        <Icon />
      </button>
      <input
        ref={input}
        type="file"
        accept="image/*"
        hidden
        multiple={multiple}
        {...(capture !== undefined ? { capture } : {})}
        data-testid={`attach-input-${capture ?? 'picker'}`}
        onChange={(event) => {
          const target = event.currentTarget;
          const files = Array.from(target.files ?? []);
          if (files.length === 0) return;
          void onFiles(files).finally(() => {
            target.value = '';
          });
        }}
      />
    </>
  );
}
