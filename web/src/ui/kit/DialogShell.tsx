// The one modal surface: a titled panel, usually behind a scrim, with Escape to cancel, the focus
// kept inside and handed back on close. Dialogs themselves are content only.
import { type MouseEvent, type ReactNode, type RefObject, useContext, useRef } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { DialogTopContext, useModalDialog } from './dialogStack';
import { trapTab } from './focus';
import { CompactContext } from './layout';
import './button.css';
import './dialog.css';

export interface DialogShellProps {
  title: string;
  titleContent?: ReactNode;
  icon?: ReactNode;
  hint?: ReactNode;
  hintFill?: boolean;
  presentation?: 'dialog' | 'sheet';
  width?: 'regular' | 'narrow' | 'wide';
  panelClass?: string;
  scrim?: 'base' | 'above';
  closable?: boolean;
  closeDisabled?: boolean;
  focusRef?: RefObject<HTMLElement | null>;
  returnFocus?: HTMLElement | null;
  onScrimPress?: () => void;
  onCancel: () => void;
  children?: ReactNode;
}

export function DialogShell(props: DialogShellProps) {
  const { title, closeDisabled = false, onCancel, scrim } = props;
  const compact = useContext(CompactContext);
  const presentation = props.presentation ?? (compact ? 'sheet' : 'dialog');
  const panel = useRef<HTMLDivElement>(null);
  const { isTop, inert } = useModalDialog({
    panel,
    onCancel,
    closeDisabled,
    focusRef: props.focusRef,
    returnFocus: props.returnFocus,
  });
  const className = ['dialog-panel', `dialog-${presentation}`, props.panelClass]
    .filter(Boolean)
    .join(' ');
  const surface = (
    <div
      ref={panel}
      className={className}
      role="dialog"
      aria-modal="true"
      aria-label={title}
      data-width={props.width ?? 'regular'}
      inert={inert}
      onKeyDown={trapTab}
    >
      {presentation === 'sheet' && <div className="dialog-handle" aria-hidden="true" />}
      <div className="dialog-head">
        {props.icon !== undefined && (
          <span className="dialog-icon" aria-hidden="true">
            {props.icon}
          </span>
        )}
        <h2 className="dialog-title">{props.titleContent ?? title}</h2>
        {!props.hintFill && <span className="dialog-spacer" />}
        {props.hint !== undefined && (
          <span className={props.hintFill ? 'dialog-hint dialog-hint-fill' : 'dialog-hint'}>
            {props.hint}
          </span>
        )}
        {props.closable && (
          <button
            type="button"
            className="dialog-close"
            aria-label="Close"
            disabled={closeDisabled}
            onClick={() => {
              if (!closeDisabled) onCancel();
            }}
          >
            <X size={16} aria-hidden="true" />
          </button>
        )}
      </div>
      <DialogTopContext.Provider value={isTop}>{props.children}</DialogTopContext.Provider>
    </div>
  );
  if (!scrim) return surface;
  const onScrimDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && isTop && !closeDisabled) props.onScrimPress?.();
  };
  return createPortal(
    <div className="dialog-scrim" data-layer={scrim} inert={inert} onMouseDown={onScrimDown}>
      {surface}
    </div>,
    document.body,
  );
}

export const KEEP_EDITING = 'Keep editing';

export interface ConfirmDialogProps {
  title: string;
  body: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  confirmTone?: 'danger' | 'primary';
  confirmDisabled?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

/** A yes/no question. The way out holds the focus, so a stray Enter dismisses rather than confirms. */
export function ConfirmDialog(props: ConfirmDialogProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  const tone = props.confirmTone ?? 'danger';
  return (
    <DialogShell
      title={props.title}
      width="narrow"
      scrim="above"
      focusRef={cancel}
      onCancel={props.onCancel}
    >
      <p className="dialog-body">{props.body}</p>
      <div className="dialog-actions">
        <button ref={cancel} type="button" className="button" onClick={props.onCancel}>
          {props.cancelLabel ?? 'Cancel'}
        </button>
        <button
          type="button"
          className={tone === 'danger' ? 'button button-danger' : 'button button-primary'}
          disabled={props.confirmDisabled}
          onClick={props.onConfirm}
        >
          {props.confirmLabel}
        </button>
      </div>
    </DialogShell>
  );
}
