// A small context menu for the terminal pane: the items at a point, closed by
// a choice, Escape or a press outside. Kept local until the kit's menu lands.

import { useEffect, useRef } from 'react';
import type { TerminalMenuItem } from './terminalChrome';

export interface TerminalMenuProps {
  label: string;
  items: TerminalMenuItem[];
  x: number;
  y: number;
  onClose: () => void;
}

export function TerminalMenu({ label, items, x, y, onClose }: TerminalMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.querySelector<HTMLButtonElement>('button:not([disabled])')?.focus();
    const outside = (event: PointerEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [onClose]);

  const onKeyDown = (event: React.KeyboardEvent) => {
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
      return;
    }
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const buttons = [
      ...(ref.current?.querySelectorAll<HTMLButtonElement>('button:not([disabled])') ?? []),
    ];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const step = event.key === 'ArrowDown' ? 1 : -1;
    buttons[(at + step + buttons.length) % buttons.length]?.focus();
  };

  return (
    <div
      ref={ref}
      role="menu"
      aria-label={label}
      className="terminal-menu"
      onKeyDown={onKeyDown}
      style={{
        position: 'fixed',
        left: x,
        top: y,
        zIndex: 50,
        display: 'flex',
        flexDirection: 'column',
        minWidth: 180,
        padding: 4,
        background: 'var(--surface-overlay, #1f1f1f)',
        color: 'var(--text-primary, #e6e6e6)',
        border: '1px solid var(--border-subtle, #3a3a3a)',
        borderRadius: 'var(--radius-md, 6px)',
        boxShadow: 'var(--shadow-overlay, 0 4px 16px rgba(0,0,0,0.4))',
      }}
    >
      {items.map((item, index) =>
        item.separator ? (
          <div
            key={`sep-${index}`}
            role="separator"
            style={{ height: 1, margin: '4px 0', background: 'var(--border-subtle, #3a3a3a)' }}
          />
        ) : (
          <button
            key={item.label}
            type="button"
            role={item.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
            aria-checked={item.checked === undefined ? undefined : item.checked}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              item.onSelect?.();
            }}
            style={{
              textAlign: 'left',
              background: 'transparent',
              color: 'inherit',
              border: 'none',
              padding: '4px 8px',
              font: 'inherit',
              opacity: item.disabled ? 0.5 : 1,
            }}
          >
            {item.checked === undefined ? '' : item.checked ? '✓ ' : '\u2003'}
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}
