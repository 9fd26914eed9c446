import { render, screen } from '@testing-library/react';
import { useState } from 'react';
import {
  createDialogStack,
  DialogStackProvider,
  useDialogStack,
  useOpenDialogCount,
} from './dialogStack';
import { ConfirmDialog, DialogShell } from './DialogShell';
import { tabbableIn } from './focus';

describe('the stack', () => {
  it('hands out growing ranks, removes the last occurrence and lifts inert from the new top', () => {
    const stack = createDialogStack();
    const scrim = document.createElement('div');
    const panel = document.createElement('div');
    scrim.append(panel);
    scrim.setAttribute('inert', '');
    panel.setAttribute('inert', '');
    const calls: string[] = [];
    const stop = stack.subscribe(() => calls.push('watch'));
    const [a, b] = [stack.claimRank(), stack.claimRank()];
    expect([a, b]).toEqual([1, 2]);
    const listenA = () => calls.push('a');
    const listenB = () => calls.push('b');
    stack.register(a, panel, listenA);
    stack.register(b, null, listenB);
    expect(stack.topRank()).toBe(2);
    stack.unregister(b, listenB);
    expect(stack.topPanel()).toBe(panel);
    expect(panel.hasAttribute('inert')).toBe(false);
    expect(scrim.hasAttribute('inert')).toBe(false);
    stack.unregister(a, listenA);
    expect([stack.topRank(), stack.openCount()]).toEqual([0, 0]);
    expect(stack.claimRank()).toBe(3);
    stop();
    expect(calls).toEqual(['a', 'watch', 'a', 'b', 'watch', 'a', 'watch', 'watch']);
  });

  it('fails without a provider', () => {
    function Orphan() {
      useDialogStack();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Orphan />)).toThrow('a dialog needs a <DialogStackProvider> above it');
  });
});

function Nested() {
  const [outer, setOuter] = useState(true);
  const [inner, setInner] = useState(true);
  const count = useOpenDialogCount();
  return (
    <>
      <p data-testid="count">{count}</p>
      {outer && (
        <DialogShell title="Outer" onCancel={() => setOuter(false)}>
          {inner && (
            <ConfirmDialog
              title="Inner"
              body="sure?"
              confirmLabel="Yes"
              onCancel={() => setInner(false)}
              onConfirm={() => {}}
            />
          )}
        </DialogShell>
      )}
    </>
  );
}

it('ranks a confirmation rendered inside a dialog above it, so only the dialog is inert', () => {
  render(
    <DialogStackProvider>
      <Nested />
    </DialogStackProvider>,
  );
  expect(screen.getByTestId('count').textContent).toBe('2');
  expect(screen.getByRole('dialog', { name: 'Outer', hidden: true }).hasAttribute('inert')).toBe(
    true,
  );
  expect(screen.getByRole('dialog', { name: 'Inner' }).hasAttribute('inert')).toBe(false);
  expect(document.activeElement?.textContent).toBe('Cancel');
});

it('counts buttons, links, fields and positive tab indexes as tab stops, never disabled or rolled-out rows', () => {
  const panel = document.createElement('div');
  panel.innerHTML =
    '<button>a</button><button disabled>b</button><a href="#">c</a><a>d</a><input type="hidden"><input>' +
    '<div tabindex="0">e</div><div tabindex="-1">f</div><select></select><textarea></textarea>';
  expect(tabbableIn(panel).map((el) => el.tagName + (el.textContent ?? ''))).toEqual([
    'BUTTONa',
    'Ac',
    'INPUT',
    'DIVe',
    'SELECT',
    'TEXTAREA',
  ]);
});
