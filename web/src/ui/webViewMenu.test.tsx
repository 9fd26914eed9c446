import { fireEvent, render, screen } from '@testing-library/react';
import { ContextMenuHost, setInspectAction } from './ContextMenu';
import { DialogStackProvider } from './dialogStack';
import { setClipboard } from './clipboardSeam';
import {
  editableTarget,
  fallbackAction,
  useContextMenuSuppression,
  useLinkMenu,
} from './webViewMenu';
import { ToastHost, ToastProvider } from './toast';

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

it('a right-click on a field opens Edit with Copy greyed while nothing is selected; elsewhere only Inspect', () => {
  const restoreInspect = setInspectAction(() => {});
  mount();
  fireEvent.contextMenu(screen.getByLabelText('Name'), { clientX: 10, clientY: 10 });
  const edit = screen.getByRole('menu', { name: 'Edit' });
  expect(screen.getByRole('menuitem', { name: 'Copy' }).getAttribute('aria-disabled')).toBe('true');
  expect(screen.getByRole('menuitem', { name: 'Paste' }).getAttribute('aria-disabled')).toBeNull();
  expect(edit).toBeTruthy();
  fireEvent.keyDown(document, { key: 'Escape' });
  fireEvent.contextMenu(screen.getByText('plain text'), { clientX: 10, clientY: 10 });
  expect(screen.getAllByRole('menuitem').map((row) => row.textContent)).toEqual(['Inspect']);
  restoreInspect();
});

it('without developer tools a right-click on plain text opens nothing, yet the web view menu is refused', () => {
  mount();
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  screen.getByText('plain text').dispatchEvent(event);
  expect(event.defaultPrevented).toBe(true);
  expect(screen.queryByRole('menu')).toBeNull();
});

it('copies a link’s full address and says so', async () => {
  const written: string[] = [];
  const restore = setClipboard({
    writeText: async (t) => (written.push(t), true),
    readText: async () => '',
  });
  mount();
  fireEvent.contextMenu(screen.getByText('notes'), { clientX: 5, clientY: 5 });
  fireEvent.click(screen.getByRole('menuitem', { name: 'Copy address' }));
  expect(await screen.findByText('Address copied')).toBeTruthy();
  expect(written).toEqual(['https://example.com/notes']);
  restore();
});
