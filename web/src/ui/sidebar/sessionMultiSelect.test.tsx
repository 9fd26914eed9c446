import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { PICK_LIST, pickAttrs, useSessionMultiSelect } from './sessionMultiSelect';

// Two lists as the sidebar draws them: the Active list and the project tree, rows as buttons.
function Lists({ onOpen }: { onOpen: (tab: string) => void }) {
  const select = useSessionMultiSelect();
  const [tree, setTree] = useState(['t1', 't2', 't3']);
  const row = (machine: string, tab: string) => (
    <li key={`${machine}${tab}`}>
      <button type="button" {...pickAttrs(machine, tab)} onClick={() => onOpen(tab)}>
        {machine}:{tab}
      </button>
    </li>
  );
  return (
    <div {...select.listHandlers}>
      <output aria-label="picked">
        {select.picked.map((p) => `${p.machineId}:${p.tabId}`).join(' ')}
      </output>
      <ul {...{ [PICK_LIST]: '' }}>{['a1', 'a2', 'a3'].map((t) => row('m1', t))}</ul>
      <ul {...{ [PICK_LIST]: '' }}>{tree.map((t) => row('m2', t))}</ul>
      <input aria-label="find" />
      <button type="button" onClick={() => setTree(['t1', 't3'])}>
        drop t2
      </button>
    </div>
  );
}

const picked = () => screen.getByLabelText('picked').textContent;
const rowButton = (name: string) => screen.getByRole('button', { name });

describe('picking session rows', () => {
  it('toggles with Ctrl or Cmd, ranges with Shift inside one list, and clears on a plain click', () => {
    const onOpen = vi.fn();
    render(<Lists onOpen={onOpen} />);
    fireEvent.click(rowButton('m1:a1'), { ctrlKey: true });
    fireEvent.click(rowButton('m2:t2'), { metaKey: true });
    expect(picked()).toBe('m1:a1 m2:t2');
    fireEvent.click(rowButton('m1:a1'), { ctrlKey: true });
    expect(picked()).toBe('m2:t2');
    expect(onOpen).not.toHaveBeenCalled();

    // The anchor is the last clicked row (a1); a range stays inside one list.
    fireEvent.click(rowButton('m2:t3'), { shiftKey: true });
    expect(picked()).toBe('m2:t3');
    fireEvent.click(rowButton('m1:a3'), { shiftKey: true });
    expect(picked()).toBe('m1:a1 m1:a2 m1:a3');

    fireEvent.click(rowButton('m2:t1'));
    expect(picked()).toBe('');
    expect(onOpen).toHaveBeenCalledWith('t1');
    // The plain click anchored the range.
    fireEvent.click(rowButton('m2:t3'), { shiftKey: true });
    expect(picked()).toBe('m2:t1 m2:t2 m2:t3');
  });

  it('extends from the keyboard, lets go on Escape, and never takes keys from a field', () => {
    render(<Lists onOpen={vi.fn()} />);
    const first = rowButton('m1:a1');
    first.focus();
    fireEvent.keyDown(first, { key: 'ArrowDown', shiftKey: true });
    expect(picked()).toBe('m1:a1 m1:a2');
    expect(document.activeElement).toBe(rowButton('m1:a2'));
    fireEvent.keyDown(rowButton('m1:a2'), { key: 'ArrowDown', shiftKey: true });
    expect(picked()).toBe('m1:a1 m1:a2 m1:a3');
    fireEvent.keyDown(screen.getByLabelText('find'), { key: 'Escape' });
    expect(picked()).toBe('m1:a1 m1:a2 m1:a3');
    fireEvent.keyDown(rowButton('m1:a3'), { key: 'Escape' });
    expect(picked()).toBe('');
  });

  it('lets go of rows the lists no longer draw', async () => {
    render(<Lists onOpen={vi.fn()} />);
    fireEvent.click(rowButton('m2:t2'), { ctrlKey: true });
    fireEvent.click(rowButton('m2:t3'), { ctrlKey: true });
    fireEvent.click(rowButton('drop t2'));
    // The observer hears the change in a microtask.
    await act(async () => {});
    expect(picked()).toBe('m2:t3');
  });
});
