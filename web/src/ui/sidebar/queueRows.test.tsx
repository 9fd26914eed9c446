import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { Workspace } from '../../core/types/machineState';
import { parseCardQueue, type CardQueue, type QueueRequester } from '../../queues/queue';
import { ContextMenuHost } from '../kit/ContextMenu';
import { DialogStackProvider } from '../kit/dialogStack';
import type { QueueSource } from './queueRows';
import { WorkspaceSections, type WorkspaceSectionProps } from './WorkspaceSection';

afterEach(cleanup);

const demo: Workspace = {
  id: 'w1',
  name: 'demo',
  cwd: '/home/ann/demo',
  tabs: [
    {
      id: 't1',
      name: 'review',
      panes: [{ id: 'p1', kind: 'agent', title: 'review', status: 'running' }],
    },
  ],
};
const queue = (id: string, status: string, cards: unknown[] = []): CardQueue =>
  parseCardQueue({
    id,
    revision: 1,
    workspace_id: 'w1',
    title: `Queue ${id}`,
    status,
    ceiling: 2,
    spawn: { vendor: 'claude' },
    cards,
  }) as CardQueue;
const source = (over: Partial<QueueSource> = {}): QueueSource => ({
  queues: [
    queue('a', 'active', [{ ref: '#1', state: 'working', approved: true }]),
    queue('b', 'paused', [{ ref: '#2', state: 'blocked', approved: true }]),
    queue('c', 'finished'),
  ],
  request: () => Promise.resolve({}),
  catalog: null,
  canDrive: true,
  ...over,
});

function mount(over: Partial<WorkspaceSectionProps>) {
  const props: WorkspaceSectionProps = {
    workspace: demo,
    selectedTabId: null,
    handlers: { onSelectSession: () => {}, onRenameSession: () => {}, onDeleteSession: () => {} },
    sectionKey: 'project',
    memberKey: 'lead',
    ...over,
  };
  const tree = (next: Partial<WorkspaceSectionProps>) => (
    <DialogStackProvider>
      <ContextMenuHost inspect={false}>
        <WorkspaceSections sections={[{ ...props, ...next }]} />
      </ContextMenuHost>
    </DialogStackProvider>
  );
  const view = render(tree({}));
  return { rerender: (next: Partial<WorkspaceSectionProps>) => view.rerender(tree(next)) };
}

const rowLabels = () =>
  [...document.querySelectorAll('.workspace-sections-list li')].map(
    (li) => li.getAttribute('aria-label') ?? li.textContent,
  );
const menuLabels = () => {
  fireEvent.click(screen.getByRole('button', { name: 'Workspace actions demo' }));
  const labels = screen.queryAllByRole('menuitem').map((item) => item.textContent ?? '');
  fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
  return labels;
};

describe('queue rows', () => {
  it('lists live queues before the sessions and the ended ones under their toggle', () => {
    mount({ queues: source() });
    expect(rowLabels().slice(1)).toEqual([
      'Queue: Queue a',
      'Queue: Queue b',
      'Finished queues (1)',
      'review',
    ]);
    const paused = screen.getByRole('listitem', { name: 'Queue: Queue b' });
    expect(paused.textContent).toContain('paused, needs you');
    expect(paused.hasAttribute('data-attention')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Finished queues (1)' }));
    const ended = screen.getByRole('listitem', { name: 'Queue: Queue c' });
    expect(ended.textContent).toContain('Finished');
  });

  it('draws no queue rows on a daemon without queues', () => {
    mount({});
    expect(rowLabels().slice(1)).toEqual(['review']);
  });

  it.each([
    { name: 'a live machine that may drive agents', queues: source(), offered: true },
    { name: 'no agent scope', queues: source({ canDrive: false }), offered: false },
    { name: 'no requester', queues: source({ request: null }), offered: false },
    { name: 'a daemon without queues', queues: undefined, offered: false },
  ])('offers New queue for $name: $offered', ({ queues, offered }) => {
    mount({ queues, onNewSession: () => {} });
    expect(menuLabels().some((l) => l.startsWith('New queue'))).toBe(offered);
  });

  it('closes an open New queue dialog when the section lead changes', () => {
    const { rerender } = mount({ queues: source() });
    fireEvent.click(screen.getByRole('button', { name: 'Workspace actions demo' }));
    fireEvent.click(screen.getByRole('menuitem', { name: /^New queue/ }));
    expect(screen.getByRole('dialog', { name: 'New queue in demo' })).toBeTruthy();
    rerender({ memberKey: 'other', queues: source() });
    expect(screen.queryByRole('dialog', { name: 'New queue in demo' })).toBeNull();
  });

  it('keeps everything typed when the daemon refuses the queue', async () => {
    const sent: Record<string, unknown>[] = [];
    const request: QueueRequester = (_type, params) => {
      sent.push(params);
      return Promise.reject(new Error('board unreachable'));
    };
    mount({ queues: source({ request }) });
    fireEvent.click(screen.getByRole('button', { name: 'Workspace actions demo' }));
    fireEvent.click(screen.getByRole('menuitem', { name: /^New queue/ }));
    const dialog = screen.getByRole('dialog', { name: 'New queue in demo' });
    const create = within(dialog).getByRole('button', { name: 'Create queue' });
    fireEvent.change(within(dialog).getByLabelText('Title'), { target: { value: '  Sweep  ' } });
    fireEvent.change(within(dialog).getByLabelText('Cards'), { target: { value: '#4, x' } });
    expect(within(dialog).getByText('Not a card reference: x')).toBeTruthy();
    expect((create as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText('Cards'), { target: { value: '#4, 5' } });
    await act(async () => fireEvent.click(create));
    expect(sent).toEqual([
      {
        workspace_id: 'w1',
        title: 'Sweep',
        cards: ['#4', '#5'],
        ceiling: 2,
        spawn: expect.anything(),
      },
    ]);
    expect(within(dialog).getByRole('alert').textContent).toBe('board unreachable');
    expect((within(dialog).getByLabelText('Cards') as HTMLInputElement).value).toBe('#4, 5');
  });
});
