import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { Pane } from '../../core/types/machineState';
import { gridChord, PaneGrid, paneMetaLine, type PaneGridProps } from './PaneGrid';

afterEach(cleanup);

const pane = (id: string, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'terminal',
  title: id,
  status: 'running',
  ...over,
});

function grid(over: Partial<PaneGridProps> = {}) {
  const calls = { focus: [] as string[], swap: [] as string[], closed: [] as string[] };
  render(
    <PaneGrid
      panes={[pane('a'), pane('b', { status: 'exited' }), pane('c')]}
      layout="grid"
      focusedId="a"
      onFocus={(id) => calls.focus.push(id)}
      onSwap={(d) => calls.swap.push(d)}
      onClosePane={(id) => calls.closed.push(id)}
      onRestartPane={() => {}}
      renderPane={(p) => <textarea aria-label={`body ${p.id}`} />}
      {...over}
    />,
  );
  return calls;
}

it.each<[string, Parameters<typeof gridChord>[0], ReturnType<typeof gridChord>]>([
  [
    'Ctrl+Shift+Left swaps',
    { key: 'ArrowLeft', ctrlKey: true, metaKey: false, altKey: false, shiftKey: true },
    { swap: 'left' },
  ],
  [
    'Meta+Shift+Down swaps',
    { key: 'ArrowDown', ctrlKey: false, metaKey: true, altKey: false, shiftKey: true },
    { swap: 'down' },
  ],
  [
    'Ctrl+3 focuses slot 2',
    { key: '3', ctrlKey: true, metaKey: false, altKey: false, shiftKey: false },
    { slot: 2 },
  ],
  [
    'Ctrl+Alt+1 is left to the page',
    { key: '1', ctrlKey: true, metaKey: false, altKey: true, shiftKey: false },
    null,
  ],
  [
    'Ctrl+5 is left to the page',
    { key: '5', ctrlKey: true, metaKey: false, altKey: false, shiftKey: false },
    null,
  ],
  [
    'an arrow without a modifier',
    { key: 'ArrowLeft', ctrlKey: false, metaKey: false, altKey: false, shiftKey: true },
    null,
  ],
])('%s', (_, event, want) => {
  expect(gridChord(event)).toEqual(want);
});

it('hears the chords before the pane body, and only for a slot that holds a pane', () => {
  const calls = grid();
  const body = screen.getByLabelText('body c');
  const typed = vi.fn();
  body.addEventListener('keydown', typed);
  expect(fireEvent.keyDown(body, { key: '2', ctrlKey: true })).toBe(false);
  fireEvent.keyDown(body, { key: '4', ctrlKey: true });
  fireEvent.keyDown(body, { key: 'ArrowRight', ctrlKey: true, shiftKey: true });
  expect(calls.focus).toEqual(['b']);
  expect(calls.swap).toEqual(['right']);
  // Ctrl+4 has no pane, so it reaches the body; the others never do.
  expect(typed).toHaveBeenCalledTimes(1);
});

it('hangs the card menu on the body, closes it on Escape with the focus back on its toggle', () => {
  const calls = grid();
  const toggle = screen.getByRole('button', { name: 'Pane menu b' });
  fireEvent.click(toggle);
  const menu = screen.getByRole('menu', { name: 'Actions for b' });
  expect(menu.parentElement).toBe(document.body);
  expect(document.activeElement?.textContent).toBe('Restart pane');
  fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
  expect(screen.queryByRole('menu')).toBeNull();
  expect(document.activeElement).toBe(toggle);
  fireEvent.click(toggle);
  fireEvent.pointerDown(document.body);
  expect(screen.queryByRole('menu')).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Pane menu a' }));
  expect(screen.getByRole('menuitem', { name: 'Restart pane' }).title).toBe(
    'The shell is still running',
  );
  fireEvent.click(screen.getByRole('menuitem', { name: 'Close pane' }));
  expect(calls.closed).toEqual(['a']);
  expect(screen.queryByRole('menu')).toBeNull();
});

it('writes an agent card meta line from what is reported', () => {
  const agent = (a: Partial<NonNullable<Pane['agent']>>) =>
    pane('x', { kind: 'agent', agent: { vendor: 'claude', ...a } });
  expect(paneMetaLine(agent({ model: 'opus', turns: 4, context_used: 41_947 }))).toBe(
    'opus · turn 4 · 42k',
  );
  expect(paneMetaLine(agent({ context_used: 1_200_000 }))).toBe('1.2M');
  expect(paneMetaLine(pane('t'))).toBe('');
});
