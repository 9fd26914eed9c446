import { act, fireEvent, render, screen } from '@testing-library/react';
import type { Tab } from '../core/types/machineState';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import type { SidebarHandoff } from './handoff';
import { HandoffDialog } from './HandoffDialog';

const tabAt = (writtenAt: number, extra: Record<string, unknown> = {}): Tab => ({
  id: 't1',
  name: 'fixer',
  panes: [
    {
      id: 'p1',
      kind: 'agent',
      title: 'claude',
      status: 'running',
      agent: { vendor: 'claude', turn: 'idle' },
      handoff: { state: 'ready', written_at: writtenAt, bytes: 5, ...extra },
    },
  ],
});

function daemon(texts: string[], refuse: string[] = []) {
  const calls: { type: string; params: Record<string, unknown> }[] = [];
  const request: SidebarHandoff['request'] = (type, params) => {
    calls.push({ type, params });
    if (refuse.includes(type)) return Promise.reject(new Error('the daemon said no'));
    if (type === 'pane.handoff.get') return Promise.resolve({ text: texts.shift() ?? '' });
    if (type === 'pane.handoff.continue') return Promise.resolve({ pane_id: 'p9', tab_id: 't9' });
    return Promise.resolve({});
  };
  return { calls, handoff: { request, noteError: vi.fn() } };
}

function show(tab: Tab, handoff: SidebarHandoff, onOpenSession = vi.fn()) {
  const props = {
    workspaceId: 'w1',
    workspaces: [],
    handoff,
    canDrive: true,
    prompt: 'Write it',
    onOpenSession,
    onClose: vi.fn(),
  };
  const view = render(
    <DialogStackProvider>
      <HandoffDialog tab={tab} {...props} />
    </DialogStackProvider>,
  );
  const redraw = (next: Tab) =>
    view.rerender(
      <DialogStackProvider>
        <HandoffDialog tab={next} {...props} />
      </DialogStackProvider>,
    );
  return { redraw, props };
}

const field = () => screen.getByLabelText('Handoff text') as HTMLTextAreaElement;

describe('the handoff dialog', () => {
  it('keeps an edit when a newer handoff arrives, and offers the new one', async () => {
    const { handoff } = daemon(['first', 'second']);
    const { redraw } = show(tabAt(1), handoff);
    expect(await screen.findByDisplayValue('first')).toBeTruthy();
    fireEvent.change(field(), { target: { value: 'my edit' } });
    await act(async () => redraw(tabAt(2)));
    expect(await screen.findByText('A newer handoff was written')).toBeTruthy();
    expect(field().value).toBe('my edit');
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Use the new one' }));
    expect(field().value).toBe('second');
  });

  // The tree echoes a save (a new `written_at`) and the dialog reads the text again; that read
  // and the save's own answer may come in either order, both before the dialog draws again.
  it.each([
    ['the read answers before the save', ['get', 'set']],
    ['the save answers, then the read', ['set', 'get']],
  ])('takes the read-back of its own save as no newer handoff when %s', async (_, order) => {
    const answers = new Map<string, () => void>();
    let stored = 'first';
    const request: SidebarHandoff['request'] = (type, params) => {
      if (type === 'pane.handoff.set') stored = String(params.text);
      if (type === 'pane.handoff.get' && stored === 'first')
        return Promise.resolve({ text: stored });
      const answer = type === 'pane.handoff.get' ? { text: stored } : {};
      return new Promise((resolve) =>
        answers.set(type.slice('pane.handoff.'.length), () => resolve(answer)),
      );
    };
    const { redraw } = show(tabAt(1), { request, noteError: vi.fn() });
    await screen.findByDisplayValue('first');
    fireEvent.change(field(), { target: { value: 'edited' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await act(async () => redraw(tabAt(2)));
    await act(async () => {
      for (const step of order) {
        answers.get(step)?.();
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    });
    expect(screen.queryByText('A newer handoff was written')).toBeNull();
    expect(field().value).toBe('edited');
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
    const carry = screen.getByRole('button', { name: 'Continue in new session' });
    expect((carry as HTMLButtonElement).disabled).toBe(false);
  });

  it('saves an unsaved edit before it continues, then opens the new session', async () => {
    const { calls, handoff } = daemon(['first']);
    const onOpen = vi.fn();
    const { props } = show(tabAt(1), handoff, onOpen);
    await screen.findByDisplayValue('first');
    fireEvent.change(field(), { target: { value: 'edited' } });
    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: 'Continue in new session' })),
    );
    expect(calls.map((c) => c.type)).toEqual([
      'pane.handoff.get',
      'pane.handoff.set',
      'pane.handoff.continue',
    ]);
    expect(calls[1]?.params).toEqual({ pane_id: 'p1', text: 'edited' });
    expect(onOpen).toHaveBeenCalledWith('w1', 't9');
    expect(props.onClose).toHaveBeenCalled();
  });

  it('sends no continue after a refused save', async () => {
    const { calls, handoff } = daemon(['first'], ['pane.handoff.set']);
    show(tabAt(1), handoff);
    await screen.findByDisplayValue('first');
    fireEvent.change(field(), { target: { value: 'edited' } });
    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: 'Continue in new session' })),
    );
    expect(calls.map((c) => c.type)).toEqual(['pane.handoff.get', 'pane.handoff.set']);
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not save the handoff: the daemon said no',
    );
  });
});
