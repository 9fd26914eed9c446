// The question asked before typing reaches a terminal an agent drives. Docked
// at the foot of the pane, without a scrim: it is about this terminal alone.

import { useEffect, useRef } from 'react';
import { takeoverText, takeoverTitle } from './takeover';

export interface TakeoverPromptProps {
  vendorLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}

export function TakeoverPrompt({ vendorLabel, onConfirm, onCancel }: TakeoverPromptProps) {
  const ref = useRef<HTMLDivElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const latest = useRef({ onCancel });
  useEffect(() => {
    latest.current = { onCancel };
  });

  useEffect(() => {
    confirmRef.current?.focus();
    // Escape cancels also when a click took the caret out of the prompt.
    const escape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      event.stopPropagation();
      latest.current.onCancel();
    };
    window.addEventListener('keydown', escape, true);
    return () => window.removeEventListener('keydown', escape, true);
  }, []);

  const onKeyDown = (event: React.KeyboardEvent) => {
    // No key pressed here reaches the terminal.
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      if (document.activeElement === cancelRef.current) onCancel();
      else onConfirm();
    } else if (event.key === 'Tab') {
      event.preventDefault();
      const order = [cancelRef.current, confirmRef.current];
      const at = order.indexOf(document.activeElement as HTMLButtonElement);
      order[(at + (event.shiftKey ? -1 : 1) + order.length) % order.length]?.focus();
    }
  };

  const title = takeoverTitle(vendorLabel);
  return (
    <div
      ref={ref}
      role="alertdialog"
      aria-label={title}
      aria-describedby="takeover-text"
      className="terminal-takeover"
      onKeyDown={onKeyDown}
      style={{
        position: 'absolute',
        left: 8,
        right: 8,
        bottom: 8,
        zIndex: 20,
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '8px 12px',
        background: 'var(--surface-overlay, #1f1f1f)',
        color: 'var(--text-primary, #e6e6e6)',
        border: '1px solid var(--border-strong, #555)',
        borderRadius: 'var(--radius-md, 6px)',
      }}
    >
      <p id="takeover-text" style={{ flex: 1, margin: 0 }}>
        {takeoverText(vendorLabel)}
      </p>
      <button ref={cancelRef} type="button" onClick={onCancel}>
        Cancel
      </button>
      <button ref={confirmRef} type="button" onClick={onConfirm}>
        Take over
      </button>
    </div>
  );
}
