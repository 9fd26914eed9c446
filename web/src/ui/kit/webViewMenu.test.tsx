import { act, fireEvent, render, screen } from '@testing-library/react';
import { type FakeShell, installFakeShell, removeFakeShell } from '../../platform/fakeShell';
import { ContextMenuHost } from './ContextMenu';
import { DialogStackProvider } from './dialogStack';
import { LONG_PRESS_MS } from './longPress';
import {
  ContextMenuSuppression,
  editableTarget,
  fallbackAction,
  useContextMenuSuppression,
  useLinkMenu,
} from './webViewMenu';
import { ToastHost, ToastProvider } from './toast';

afterEach(() => removeFakeShell());

/** The desktop shell: its clipboard answers `clipboardText`, its developer tools can open. */
function desktopShell(clipboardText = ''): FakeShell & { written: unknown[] } {
  const shell = installFakeShell();
  const written: unknown[] = [];
  shell.answer.set('plugin:clipboard-manager|read_text', () => clipboardText);
  shell.answer.set('plugin:clipboard-manager|write_text', (args) => {
    written.push((args as { text: string }).text);
    return null;
  });
  return Object.assign(shell, { written });
}

it.each<[Parameters<typeof fallbackAction>[0], string]>([
  [{ handled: true, dev: false, phone: false, inTerminal: false, editable: true }, 'ignore'],
  [{ handled: false, dev: true, phone: false, inTerminal: false, editable: true }, 'ignore'],
  [{ handled: false, dev: false, phone: true, inTerminal: false, editable: false }, 'ignore'],
  [{ handled: false, dev: false, phone: false, inTerminal: true, editable: true }, 'ignore'],
  [{ handled: false, dev: false, phone: false, inTerminal: false, editable: true }, 'edit-menu'],
  [{ handled: false, dev: false, phone: false, inTerminal: false, editable: false }, 'suppress'],
])('fallbackAction(%j) is %s', (facts, action) => {
  expect(fallbackAction(facts)).toBe(action);
});

it('knows text fields from other inputs', () => {
  const host = document.createElement('div');
  host.innerHTML = '<input type="checkbox"><input type="email"><textarea></textarea>';
  const [checkbox, email, area] = [...host.children] as HTMLElement[];
  expect(editableTarget(checkbox ?? null)).toBeNull();
  expect(editableTarget(email ?? null)).toBe(email);
  expect(editableTarget(area ?? null)).toBe(area);
});

function Page() {
  useContextMenuSuppression({ dev: false, phone: false });
  const onLinkMenu = useLinkMenu({ target: 'https://example.com/notes', noun: 'address' });
  return (
    <>
      <p>plain text</p>
      <input aria-label="Name" defaultValue="hello" />
      <a href="https://example.com/notes" onContextMenu={onLinkMenu}>
        notes
      </a>
    </>
  );
}

function mount() {
  render(
    <DialogStackProvider>
      <ToastProvider>
        <ContextMenuHost>
          <Page />
        </ContextMenuHost>
        <ToastHost />
      </ToastProvider>
    </DialogStackProvider>,
  );
}

it('a right-click on a field opens Edit with Copy greyed while nothing is selected; elsewhere only Inspect', async () => {
  const shell = desktopShell();
  mount();
  fireEvent.contextMenu(screen.getByLabelText('Name'), { clientX: 10, clientY: 10 });
  const edit = screen.getByRole('menu', { name: 'Edit' });
  expect(screen.getByRole('menuitem', { name: 'Copy' }).getAttribute('aria-disabled')).toBe('true');
  expect(screen.getByRole('menuitem', { name: 'Paste' }).getAttribute('aria-disabled')).toBeNull();
  expect(edit).toBeTruthy();
  fireEvent.keyDown(document, { key: 'Escape' });
  fireEvent.contextMenu(screen.getByText('plain text'), { clientX: 10, clientY: 10 });
  expect(screen.getAllByRole('menuitem').map((row) => row.textContent)).toEqual(['Inspect']);
  await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'Inspect' })));
  expect(shell.calls.map((call) => call.command)).toContain('toggle_devtools');
});

it('Paste inserts the clipboard at the caret once, with a real input event', async () => {
  desktopShell(' world');
  mount();
  const field = screen.getByLabelText<HTMLInputElement>('Name');
  field.setSelectionRange(5, 5);
  const inputs: Event[] = [];
  field.addEventListener('input', (event) => inputs.push(event));
  fireEvent.contextMenu(field, { clientX: 10, clientY: 10 });
  await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'Paste' })));
  expect(field.value).toBe('hello world');
  expect(field.selectionStart).toBe(11);
  expect(inputs).toHaveLength(1);
});

it('without developer tools a right-click on plain text opens nothing, yet the web view menu is refused', () => {
  mount();
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  screen.getByText('plain text').dispatchEvent(event);
  expect(event.defaultPrevented).toBe(true);
  expect(screen.queryByRole('menu')).toBeNull();
});

it('copies a link’s full address and says so', async () => {
  const shell = desktopShell();
  mount();
  fireEvent.contextMenu(screen.getByText('notes'), { clientX: 5, clientY: 5 });
  fireEvent.click(screen.getByRole('menuitem', { name: 'Copy address' }));
  expect(await screen.findByText('Address copied')).toBeTruthy();
  expect(shell.written).toEqual(['https://example.com/notes']);
});

it('on the phone host leaves the web view menu alone and installs the long-press fallback', () => {
  vi.useFakeTimers();
  const opened: MouseEvent[] = [];
  render(
    <ContextMenuHost>
      <ContextMenuSuppression dev={false} phone />
      <p onContextMenu={(event) => opened.push(event.nativeEvent)}>row</p>
    </ContextMenuHost>,
  );
  const row = screen.getByText('row');
  const native = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  row.dispatchEvent(native);
  expect(native.defaultPrevented).toBe(false);
  fireEvent.pointerDown(row, { pointerId: 1, pointerType: 'touch', isPrimary: true });
  act(() => vi.advanceTimersByTime(LONG_PRESS_MS));
  expect(opened).toHaveLength(2);
  vi.useRealTimers();
});
