import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { ControlError } from '../../core/controlError';
import type { ControlRequester } from '../../core/types/connection';
import { PaneMachineContext } from '../../hooks/useMachines';
import { controlledRequester } from '../../testing/controlledRequester';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { useSessionCards, type CardDetailsView } from './cardDetails';
import { addOtherCards, type SessionCard } from './cardLink';
import { CardLinkDialog } from './CardLinkDialog';
import { cardsMoreKey, OtherCards } from './OtherCards';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const answer = (ref: string) => ({
  ref,
  url: `https://quillet.example/cards/${ref.slice(1)}`,
  status: 'ok',
  checked_at: 't',
  logged_minutes: 5,
});

describe('useSessionCards', () => {
  it('reads one card at a time, and only the new cards after a list change', async () => {
    const daemon = controlledRequester();
    const { result, rerender } = renderHook(
      ({ refs }: { refs: string[] }) => useSessionCards(daemon.request, 'p1', refs, '', true),
      { initialProps: { refs: ['#1', '#2'] } },
    );
    expect(daemon.calls()).toBe(1);
    expect(daemon.params(0)).toEqual({ pane_id: 'p1', card: '#1' });
    await daemon.answer(0, answer('#1'));
    expect(daemon.calls()).toBe(2);
    expect(daemon.params(1)).toEqual({ pane_id: 'p1', card: '#2' });

    // #2 leaves while its read is out and #3 joins: #3 is asked next, #2's answer is dropped.
    rerender({ refs: ['#1', '#3'] });
    await daemon.answer(1, answer('#2'));
    expect(daemon.calls()).toBe(3);
    expect(daemon.params(2)).toEqual({ pane_id: 'p1', card: '#3' });
    await daemon.answer(2, answer('#3'));
    expect([...result.current.keys()]).toEqual(['#1', '#3']);
    expect(daemon.calls()).toBe(3);
  });
});

const within = (node: ReactNode, machineId = 'm1') => (
  <PaneMachineContext.Provider value={machineId}>
    <DialogStackProvider>{node}</DialogStackProvider>
  </PaneMachineContext.Provider>
);

describe('adding other cards', () => {
  it('keeps the refused number with its sentence and closes only once every card was added', async () => {
    const sent: string[] = [];
    let refuse = true;
    const request: ControlRequester = (_type, params) => {
      sent.push(String(params?.card));
      return params?.card === '#2' && refuse
        ? Promise.reject(new ControlError('invalid_state', 'x', { reason: 'duplicate' }))
        : Promise.resolve({});
    };
    let closed = 0;
    render(
      within(
        <CardLinkDialog
          paneId="p1"
          sessionName="agent"
          request={request}
          onClose={() => (closed += 1)}
          otherCards={{ room: 5, add: (cards) => addOtherCards(request, 'p1', cards) }}
        />,
      ),
    );
    const field = screen.getByRole('textbox', { name: 'Quillet cards' });
    fireEvent.change(field, { target: { value: '1, #2 3' } });
    await act(async () => {
      fireEvent.keyDown(field, { key: 'Enter' });
    });
    expect(sent).toEqual(['#1', '#2', '#3']);
    expect((field as HTMLInputElement).value).toBe('#2');
    expect(screen.getByRole('alert').textContent).toBe(
      "#2 is this session's primary card already.",
    );
    expect(closed).toBe(0);

    refuse = false;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    });
    expect(sent).toEqual(['#1', '#2', '#3', '#2']);
    expect(closed).toBe(1);
  });
});

describe('the other cards toggle', () => {
  const card = (ref: string): SessionCard => ({ ref, set_by: 'user', set_at: 't', checked: true });
  const views: ReadonlyMap<string, CardDetailsView> = new Map();
  const list = (cards: SessionCard[], hasStrip: boolean, machineId: string) =>
    within(
      <OtherCards
        paneId="p1"
        sessionName="agent"
        cards={cards}
        views={views}
        hasStrip={hasStrip}
        request={null}
      />,
      machineId,
    );

  it('folds only with a strip above and two or more cards', () => {
    const { rerender } = render(list([card('#1'), card('#2')], false, 'm1'));
    expect(screen.queryByRole('button', { name: /more cards/ })).toBeNull();
    expect(screen.getAllByTestId('other-card')).toHaveLength(2);
    rerender(list([card('#1')], true, 'm1'));
    expect(screen.queryByRole('button', { name: /more cards/ })).toBeNull();
    rerender(list([card('#1'), card('#2')], true, 'm1'));
    expect(screen.getByRole('button', { name: /2 more cards/ }).textContent).toContain(
      '2 added by you, 0 by the agent',
    );
    expect(screen.queryAllByTestId('other-card')).toHaveLength(0);
  });

  it('remembers the toggle per machine and pane', () => {
    const { rerender } = render(list([card('#1'), card('#2')], true, 'm1'));
    fireEvent.click(screen.getByRole('button', { name: /2 more cards/ }));
    expect(screen.getAllByTestId('other-card')).toHaveLength(2);
    expect(localStorage.getItem(cardsMoreKey('m1', 'p1'))).toBe('1');
    // The same pane id on another machine keeps its own fold.
    rerender(list([card('#1'), card('#2')], true, 'm2'));
    expect(screen.queryAllByTestId('other-card')).toHaveLength(0);
  });
});
