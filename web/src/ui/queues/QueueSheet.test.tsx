import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { ControlError } from '../../core/controlError';
import {
  CONFLICT_NOTE,
  parseCardQueue,
  type CardQueue,
  type QueueRequester,
} from '../../queues/queue';
import { DialogStackProvider } from '../kit/dialogStack';
import { NO_AGENT_SCOPE_NOTE, QueueSheet } from './QueueSheet';

const wire = (revision: number, extra: Record<string, unknown> = {}) => ({
  id: 'q1',
  revision,
  workspace_id: 'w1',
  title: 'Sprint cards',
  status: 'active',
  ceiling: 2,
  spawn: { vendor: 'claude' },
  cards: [
    { ref: '#1', state: 'working', approved: true, owner_tab_id: 't1' },
    { ref: '#2', state: 'removed', approved: true },
    { ref: '#3', state: 'proposed', approved: false, added_by: { kind: 'agent' } },
  ],
  ...extra,
});
const queueAt = (revision: number, extra: Record<string, unknown> = {}): CardQueue =>
  parseCardQueue(wire(revision, extra)) as CardQueue;

/** A daemon whose answers the test releases one by one. */
function daemon() {
  const calls: { type: string; params: Record<string, unknown> }[] = [];
  const pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const request: QueueRequester = (type, params) => {
    calls.push({ type, params });
    return new Promise((resolve, reject) => pending.push({ resolve, reject }));
  };
  const answer = async (value: unknown) => {
    await act(async () => pending.shift()?.resolve(value));
  };
  const refuse = async (error: unknown) => {
    await act(async () => pending.shift()?.reject(error));
  };
  return { calls, request, answer, refuse };
}

function show(queue: CardQueue, request: QueueRequester, extra: { canDrive?: boolean } = {}) {
  const onClose = vi.fn();
  const openOwner = vi.fn(() => true);
  const props = { request, catalog: null, canDrive: extra.canDrive ?? true, openOwner, onClose };
  const view = render(
    <DialogStackProvider>
      <QueueSheet queue={queue} {...props} />
    </DialogStackProvider>,
  );
  const redraw = (next: CardQueue) =>
    view.rerender(
      <DialogStackProvider>
        <QueueSheet queue={next} {...props} />
      </DialogStackProvider>,
    );
  return { onClose, openOwner, redraw };
}

const sheet = () => screen.getByTestId('queue-sheet');
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

describe('QueueSheet', () => {
  it('ignores an answer at revision 7 once the tree shows revision 8', async () => {
    const d = daemon();
    const { redraw } = show(queueAt(6), d.request);
    press('More owners at once');
    expect(d.calls).toEqual([
      { type: 'queue.update', params: { queue_id: 'q1', revision: 6, ceiling: 3 } },
    ]);
    redraw(queueAt(8, { ceiling: 5 }));
    await d.answer({ queue: wire(7, { ceiling: 3 }) });
    expect(sheet().dataset.revision).toBe('8');
    expect(within(sheet()).getByRole('group', { name: 'Owners at once' }).textContent).toContain(
      '5',
    );
  });

  it('shows the daemon queue a conflict carries, and sends the next change at its revision', async () => {
    const d = daemon();
    show(queueAt(3), d.request);
    press('Approve');
    expect(d.calls[0]?.params).toEqual({ queue_id: 'q1', revision: 3, approve: ['#3'] });
    await d.refuse(
      new ControlError('conflict', 'stale', { queue: wire(9, { title: 'Renamed elsewhere' }) }),
    );
    expect(screen.getByRole('alert').textContent).toContain(CONFLICT_NOTE);
    expect(sheet().dataset.revision).toBe('9');
    press('Move #3 up');
    expect(d.calls[1]?.params).toEqual({ queue_id: 'q1', revision: 9, order: ['#3', '#1'] });
  });

  it('sends one change at a time and keeps its buttons focusable while busy', async () => {
    const d = daemon();
    show(queueAt(1), d.request);
    const remove = screen.getAllByRole('button', { name: 'Remove' })[0] as HTMLElement;
    remove.focus();
    fireEvent.click(remove);
    fireEvent.click(remove);
    press('Pause');
    expect(d.calls).toHaveLength(1);
    expect(remove.getAttribute('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(remove);
    await d.answer({});
    expect(remove.getAttribute('aria-disabled')).toBeNull();
  });

  it.each([
    {
      button: 'Stop',
      status: 'active',
      title: 'Stop this queue?',
      type: 'queue.stop',
      closes: false,
    },
    {
      button: 'Delete',
      status: 'stopped',
      title: 'Delete the queue Sprint cards?',
      type: 'queue.delete',
      closes: true,
    },
  ])('$button asks first and sends $type only on confirming', async (row) => {
    const d = daemon();
    const { onClose } = show(queueAt(4, { status: row.status }), d.request);
    press(row.button);
    const ask = screen.getByRole('dialog', { name: row.title });
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(d.calls).toEqual([]);
    press(row.button);
    fireEvent.click(
      within(screen.getByRole('dialog', { name: row.title })).getByRole('button', {
        name: row.button,
      }),
    );
    expect(d.calls).toEqual([{ type: row.type, params: { queue_id: 'q1' } }]);
    await d.answer({});
    expect(onClose).toHaveBeenCalledTimes(row.closes ? 1 : 0);
  });

  it('sends nothing without the agent scope and says why', () => {
    const d = daemon();
    show(queueAt(1), d.request, { canDrive: false });
    press('Approve');
    expect(d.calls).toEqual([]);
    expect(screen.getByRole('alert').textContent).toContain(NO_AGENT_SCOPE_NOTE);
  });

  it('opens an owner and closes; lists removed cards only on asking', () => {
    const d = daemon();
    const { onClose, openOwner } = show(queueAt(1), d.request);
    expect(within(sheet()).queryByText('#2')).toBeNull();
    press('Show removed (1)');
    expect(within(sheet()).getByText('#2')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Hide removed' })).toBeTruthy();
    press('Open owner session');
    expect(openOwner).toHaveBeenCalledWith(
      expect.objectContaining({ ref: '#1' }),
      expect.anything(),
    );
    expect(onClose).toHaveBeenCalled();
  });

  it('names invalid pieces of added cards and sends the valid ones once', async () => {
    const d = daemon();
    show(queueAt(2), d.request);
    const field = screen.getByRole('textbox', { name: 'Add cards' });
    fireEvent.change(field, { target: { value: '#5, x7' } });
    expect(screen.getByText('Not a card reference: x7')).toBeTruthy();
    press('Add cards');
    expect(d.calls).toEqual([]);
    fireEvent.change(field, { target: { value: '#5, 5 #6' } });
    press('Add cards');
    expect(d.calls[0]?.params).toEqual({ queue_id: 'q1', revision: 2, add: ['#5', '#6'] });
    await d.answer({});
    expect((field as HTMLInputElement).value).toBe('');
  });
});
