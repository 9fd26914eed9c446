import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import type { SessionRef, Workspace } from '../../core/types/machineState';
import { SESSION_MRU_KEY } from '../../core/keybindings';
import type { MachineSlice, Reach } from '../sidebar/machineTree';
import { SessionSwitcher, useSessionSwitcher } from './SessionSwitcher';

const ws = (id: string, tabs: string[]): Workspace => ({
  id,
  name: `ws ${id}`,
  cwd: '/',
  tabs: tabs.map((t) => ({ id: t, name: `tab ${t}`, panes: [] })),
});
const slice = (machineId: string, reach: Reach, workspaces: Workspace[]): MachineSlice => ({
  machineId,
  machineName: `${machineId} box`,
  reach,
  lastConnectedAt: null,
  workspaces,
});
const ref = (machineId: string, workspaceId: string, tabId: string): SessionRef => ({
  machineId,
  workspaceId,
  tabId,
});

const TWO_MACHINES = [
  slice('a', 'live', [ws('w1', ['t1', 't2'])]),
  slice('b', 'live', [ws('w1', ['t3'])]),
];

function Harness({
  slices,
  start,
  enabled = true,
}: {
  slices: MachineSlice[];
  start: SessionRef;
  enabled?: boolean;
}) {
  const [shown, setShown] = useState(start);
  const view = useSessionSwitcher({ shown, slices, enabled, onSelect: setShown });
  return (
    <>
      <p data-testid="shown">{`${shown.machineId}/${shown.tabId}`}</p>
      <input aria-label="typing here" />
      <SessionSwitcher view={view} slices={slices} />
    </>
  );
}

const key = (
  type: 'keyDown' | 'keyUp',
  init: KeyboardEventInit,
  target: Element = document.body,
) => {
  let event!: boolean;
  act(() => {
    event = fireEvent[type](target, init);
  });
  // fireEvent answers false when the event was cancelled.
  return !event;
};
const tab = (shift = false, target?: Element) =>
  key('keyDown', { key: 'Tab', ctrlKey: true, shiftKey: shift }, target);
const release = () => key('keyUp', { key: 'Control' });
const shown = () => screen.getByTestId('shown').textContent;
const rows = () =>
  screen.queryAllByTestId('switcher-row').map((r) => ({
    at: `${r.dataset.machine}/${r.dataset.tab}`,
    selected: r.getAttribute('aria-current') === 'true',
  }));

/** Shows a, b, c in turn (so the list reads c, b, a), through the switcher's own walk. */
function visit(harness: ReturnType<typeof render>, slices: MachineSlice[], order: SessionRef[]) {
  for (const at of order) harness.rerender(<Harness key="h" slices={slices} start={at} />);
}

beforeEach(() => localStorage.clear());

describe('the session switcher', () => {
  it('a tap flips to the previous session without drawing; Tab twice draws it with the third entry highlighted', () => {
    localStorage.setItem(
      SESSION_MRU_KEY,
      JSON.stringify([ref('b', 'w1', 't3'), ref('a', 'w1', 't2')]),
    );
    render(<Harness slices={TWO_MACHINES} start={ref('a', 'w1', 't1')} />);
    // The walk: a/t1 (on screen), b/t3, a/t2.
    expect(tab()).toBe(true);
    expect(rows()).toEqual([]);
    expect(release()).toBe(false);
    expect(shown()).toBe('b/t3');

    tab();
    tab();
    expect(screen.getByRole('dialog', { name: 'Switch session' })).toBeTruthy();
    expect(screen.getByRole('list', { name: 'Recent sessions' })).toBeTruthy();
    expect(rows()).toEqual([
      { at: 'b/t3', selected: false },
      { at: 'a/t1', selected: false },
      { at: 'a/t2', selected: true },
    ]);
    // Rows name their workspace and, with several machines, the machine.
    expect(screen.getAllByTestId('switcher-row')[2]?.textContent).toBe('tab t2ws w1 · a box');
    release();
    expect(shown()).toBe('a/t2');
    expect(rows()).toEqual([]);
    // The list is stored on this device, newest first.
    expect(JSON.parse(localStorage.getItem(SESSION_MRU_KEY) ?? '[]').slice(0, 3)).toEqual([
      ref('a', 'w1', 't2'),
      ref('b', 'w1', 't3'),
      ref('a', 'w1', 't1'),
    ]);
  });

  it('Shift first highlights the oldest entry; Escape and a lost focus let go without opening anything', () => {
    localStorage.setItem(
      SESSION_MRU_KEY,
      JSON.stringify([ref('b', 'w1', 't3'), ref('a', 'w1', 't2')]),
    );
    render(<Harness slices={TWO_MACHINES} start={ref('a', 'w1', 't1')} />);
    tab(true);
    tab(true);
    // Oldest (a/t2) first, then one step further towards the newest.
    expect(rows().find((r) => r.selected)?.at).toBe('b/t3');
    expect(key('keyDown', { key: 'Escape' })).toBe(true);
    expect(rows()).toEqual([]);
    release();
    expect(shown()).toBe('a/t1');

    tab();
    tab();
    act(() => void window.dispatchEvent(new Event('blur')));
    expect(rows()).toEqual([]);
    release();
    expect(shown()).toBe('a/t1');
  });

  it('a click on a row opens it at once without taking focus', () => {
    localStorage.setItem(SESSION_MRU_KEY, JSON.stringify([ref('b', 'w1', 't3')]));
    render(<Harness slices={TWO_MACHINES} start={ref('a', 'w1', 't1')} />);
    const field = screen.getByLabelText('typing here');
    field.focus();
    tab(false, field);
    tab(false, field);
    const row = screen.getAllByTestId('switcher-row').find((r) => r.dataset.tab === 't3')!;
    expect(fireEvent.mouseDown(row)).toBe(false);
    fireEvent.click(row);
    expect(shown()).toBe('b/t3');
    expect(document.activeElement).toBe(field);
  });

  it.each<[string, MachineSlice[], SessionRef[], boolean]>([
    ['one live session', [slice('a', 'live', [ws('w1', ['t1'])])], [], true],
    // The offline machine's entry is kept in the list, and skipped by the walk.
    [
      'the only other entry on an offline machine',
      [slice('a', 'live', [ws('w1', ['t1'])]), slice('b', 'dropped', [ws('w1', ['t3'])])],
      [ref('b', 'w1', 't3')],
      true,
    ],
    ['the switcher held back', TWO_MACHINES, [ref('b', 'w1', 't3')], false],
  ])('with %s, Ctrl+Tab does nothing and the key reaches others', (_, slices, stored, enabled) => {
    localStorage.setItem(SESSION_MRU_KEY, JSON.stringify(stored));
    render(<Harness slices={slices} start={ref('a', 'w1', 't1')} enabled={enabled} />);
    expect(tab()).toBe(false);
    release();
    expect(shown()).toBe('a/t1');
    const kept = JSON.parse(localStorage.getItem(SESSION_MRU_KEY) ?? '[]');
    expect(kept).toEqual([ref('a', 'w1', 't1'), ...stored]);
  });

  it('leaves Meta+Tab, a press inside a modal dialog and a composer with its slash list open alone', () => {
    localStorage.setItem(SESSION_MRU_KEY, JSON.stringify([ref('b', 'w1', 't3')]));
    render(
      <>
        <Harness slices={TWO_MACHINES} start={ref('a', 'w1', 't1')} />
        <div role="dialog" aria-modal="true">
          <button type="button">inside</button>
        </div>
        <textarea className="composer-input" aria-label="slash open" aria-expanded="true" />
      </>,
    );
    expect(key('keyDown', { key: 'Tab', ctrlKey: true, metaKey: true })).toBe(false);
    expect(tab(false, screen.getByText('inside'))).toBe(false);
    expect(tab(false, screen.getByLabelText('slash open'))).toBe(false);
    release();
    expect(shown()).toBe('a/t1');
    screen.getByLabelText('slash open').setAttribute('aria-expanded', 'false');
    expect(tab(false, screen.getByLabelText('slash open'))).toBe(true);
    release();
    expect(shown()).toBe('b/t3');
  });

  it('drops an entry a live machine was seen holding and no longer holds, keeps one not delivered yet', () => {
    localStorage.setItem(
      SESSION_MRU_KEY,
      JSON.stringify([ref('a', 'w1', 't2'), ref('c', 'w9', 't9')]),
    );
    const harness = render(<Harness key="h" slices={TWO_MACHINES} start={ref('a', 'w1', 't1')} />);
    const without = [slice('a', 'live', [ws('w1', ['t1'])]), TWO_MACHINES[1]!];
    visit(harness, without, [ref('a', 'w1', 't1')]);
    expect(JSON.parse(localStorage.getItem(SESSION_MRU_KEY) ?? '[]')).toEqual([
      ref('a', 'w1', 't1'),
      ref('c', 'w9', 't9'),
    ]);
  });
});
