// Taking over the web view's own right-click menu, and the menu of a link.
import { type MouseEvent as ReactMouseEvent, useEffect } from 'react';
import { readText, writeText } from '../../core/clipboard';
import { clientPlatform } from '../../core/platform';
import { type ContextMenuApi, type ContextMenuItem, useContextMenu } from './ContextMenu';
import { useLongPressMenu } from './longPress';
import { useToasts } from './toast';

const TEXT_INPUT_TYPES = new Set([
  '',
  'text',
  'search',
  'url',
  'tel',
  'email',
  'password',
  'number',
]);

type TextField = HTMLInputElement | HTMLTextAreaElement | HTMLElement;

/** The text field a right-click landed in, or null. */
export function editableTarget(target: EventTarget | null): TextField | null {
  if (!(target instanceof Element)) return null;
  if (target instanceof HTMLTextAreaElement) return target;
  if (target instanceof HTMLInputElement)
    return TEXT_INPUT_TYPES.has(target.type.toLowerCase()) ? target : null;
  const editable = target.closest<HTMLElement>('[contenteditable]:not([contenteditable="false"])');
  return editable?.isContentEditable ? editable : null;
}

export function fallbackAction({
  handled,
  dev,
  phone,
  inTerminal,
  editable,
}: {
  handled: boolean;
  dev: boolean;
  phone: boolean;
  inTerminal: boolean;
  editable: boolean;
}): 'ignore' | 'suppress' | 'edit-menu' {
  if (handled || phone || inTerminal || dev) return 'ignore';
  return editable ? 'edit-menu' : 'suppress';
}

function selectedText(field: TextField): string {
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    try {
      const start = field.selectionStart ?? 0;
      const end = field.selectionEnd ?? 0;
      return field.value.slice(start, end);
    } catch {
      return '';
    }
  }
  return document.getSelection()?.toString() ?? '';
}

async function paste(field: TextField): Promise<void> {
  const text = await readText();
  if (text === null || text === '') return;
  field.focus();
  const isInput = field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement;
  const before = isInput ? field.value : field.textContent;
  const insertText = (): boolean => {
    try {
      return (
        typeof document.execCommand === 'function' &&
        document.execCommand('insertText', false, text)
      );
    } catch {
      return false;
    }
  };
  const inserted = insertText();
  const after = isInput ? field.value : field.textContent;
  // Compared rather than trusted: an engine that inserts and still answers false must not paste twice.
  if (inserted || after !== before || !isInput) return;
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  field.setRangeText(text, start, end, 'end');
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

/** The Copy and Paste rows of a text field's menu. */
export function editableMenuItems(field: TextField): ContextMenuItem[] {
  const selection = selectedText(field);
  const locked =
    (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) &&
    (field.readOnly || field.disabled);
  return [
    {
      label: 'Copy',
      disabled: selection === '',
      onSelect: () => void writeText(selection),
    },
    { label: 'Paste', disabled: locked, onSelect: () => void paste(field) },
  ];
}

function openFallback(
  menu: ContextMenuApi,
  event: MouseEvent,
  flags: { dev: boolean; phone: boolean },
): void {
  const target = event.target instanceof Element ? event.target : null;
  const field = editableTarget(event.target);
  const action = fallbackAction({
    handled: event.defaultPrevented,
    dev: flags.dev,
    phone: flags.phone,
    inTerminal: !!target?.closest('.xterm, [data-terminal-pane]'),
    editable: field !== null,
  });
  if (action === 'ignore') return;
  event.preventDefault();
  const at = { x: event.clientX, y: event.clientY };
  // An empty request opens only the Inspect row, when the developer tools can be opened.
  if (action === 'suppress' || !field) menu.open({ label: 'Inspect', at, items: [] });
  else menu.open({ label: 'Edit', at, items: editableMenuItems(field) });
}

/**
 * Installed once at the application root: every right-click gets this application's menu. On the
 * phone host the web view's menu is left alone and the long-press fallback goes in instead.
 */
export function useContextMenuSuppression({ dev, phone }: { dev: boolean; phone: boolean }): void {
  const menu = useContextMenu();
  useEffect(() => {
    const onMenu = (event: MouseEvent) => openFallback(menu, event, { dev, phone });
    document.addEventListener('contextmenu', onMenu);
    return () => document.removeEventListener('contextmenu', onMenu);
  }, [menu, dev, phone]);
  useLongPressMenu(phone);
}

/**
 * The root install as a component, inside the context-menu host. Without flags it reads them
 * itself: the development server from the build, the phone host from the platform.
 */
export function ContextMenuSuppression({
  dev = import.meta.env.DEV,
  phone = clientPlatform() === 'android',
}: {
  dev?: boolean;
  phone?: boolean;
}): null {
  useContextMenuSuppression({ dev, phone });
  return null;
}

/** The context-menu handler of a link: Open, Copy the address, Copy a selection. */
export function useLinkMenu({
  target,
  open,
  noun = 'link',
  label = 'Link actions',
}: {
  target: string;
  open?: () => void;
  noun?: string;
  label?: string;
}): (event: ReactMouseEvent<HTMLElement>) => void {
  const menu = useContextMenu();
  const toasts = useToasts();
  return (event) => {
    event.preventDefault();
    event.stopPropagation();
    const items: ContextMenuItem[] = [];
    if (open) items.push({ label: 'Open', onSelect: open });
    items.push({
      label: `Copy ${noun}`,
      onSelect: () =>
        void writeText(target).then((copied) =>
          toasts.push(
            copied
              ? { title: `${noun.charAt(0).toUpperCase()}${noun.slice(1)} copied`, tone: 'info' }
              : { title: `Could not copy that ${noun}`, tone: 'warn' },
          ),
        ),
    });
    const selection = document.getSelection()?.toString() ?? '';
    if (selection.trim() !== '')
      items.push({ label: 'Copy', onSelect: () => void writeText(selection) });
    const fromKeyboard = event.clientX === 0 && event.clientY === 0;
    const box = event.currentTarget.getBoundingClientRect();
    menu.open({
      label,
      at: fromKeyboard ? { x: box.left, y: box.bottom } : { x: event.clientX, y: event.clientY },
      items,
    });
  };
}
