import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Card queues against the development daemon: a queue created from the workspace's menu, whose
// owners the daemon starts; its sheet opens an owner session; and a change sent at a revision the
// daemon has passed shows the daemon's queue with the conflict note.

const daemon = useDevDaemon({ pointPage: true });

async function createQueue(page: Page, title: string, cards: string) {
  await page.getByRole('button', { name: 'Workspace actions demo' }).click();
  await page.getByRole('menuitem', { name: /^New queue/ }).click();
  const dialog = page.getByRole('dialog', { name: 'New queue in demo' });
  await dialog.getByLabel('Title').fill(title);
  await dialog.getByLabel('Cards').fill(cards);
  await dialog.getByRole('button', { name: 'Create queue' }).click();
  await expect(dialog).toBeHidden();
}

test('a queue created from the header lists its row, and its sheet opens an owner', async ({ page }) => {
  await page.goto('/');
  await createQueue(page, 'Parser cards', '#12, 13 #14');
  const [create] = await loggedRequests(daemon, 'queue.create');
  expect(create?.params).toMatchObject({
    workspace_id: 'w_demo',
    title: 'Parser cards',
    cards: ['#12', '#13', '#14'],
    ceiling: 2,
    spawn: { vendor: 'claude' },
  });
  expect(create?.params).not.toHaveProperty('note');

  // The new queue's sheet opens once the tree lists it; the daemon started two owners.
  const sheet = page.getByTestId('queue-sheet');
  await expect(sheet.locator('[data-ref="#12"]')).toContainText('Working');
  await expect(sheet.locator('[data-ref="#14"]')).toContainText('Queued');
  await sheet.locator('[data-ref="#13"]').getByRole('button', { name: 'Open owner session' }).click();
  await expect(sheet).toBeHidden();
  await expect(page.getByTestId('session-view')).toHaveAttribute('data-tab', /.+/);
  const ownerTab = await page.getByTestId('session-view').getAttribute('data-tab');
  const tree = (await daemon.get('tree')) as { card_queues: { cards: { ref: string; owner_tab_id?: string }[] }[] };
  expect(tree.card_queues[0]?.cards.find((c) => c.ref === '#13')?.owner_tab_id).toBe(ownerTab);

  const row = page.getByRole('listitem', { name: 'Queue: Parser cards' });
  await expect(row).toContainText('2 working, 1 queued');
});

test('the sheet moves, approves and stops a queue', async ({ page }) => {
  await page.goto('/');
  await createQueue(page, 'Board sweep', '#1 #2 #3');
  const sheet = page.getByTestId('queue-sheet');
  await expect(sheet).toBeVisible();
  const [queue] = ((await daemon.get('tree')) as { card_queues: { id: string; revision: number }[] }).card_queues;
  if (queue === undefined) throw new Error('the daemon holds no queue');
  await expect(sheet).toHaveAttribute('data-revision', String(queue.revision));

  await sheet.getByRole('button', { name: 'Move #3 up' }).click();
  await expect.poll(async () => (await loggedRequests(daemon, 'queue.update')).length).toBe(1);
  expect((await loggedRequests(daemon, 'queue.update'))[0]?.params).toEqual({
    queue_id: queue.id,
    revision: queue.revision,
    order: ['#1', '#3', '#2'],
  });
  await expect(sheet.locator('[data-ref]').nth(1)).toHaveAttribute('data-ref', '#3');

  // An agent proposes a card; approving it first shows what approving starts.
  await daemon.post('queue', { queue_id: queue.id, propose: '#9' });
  await expect(sheet.getByRole('region', { name: 'What approving starts' })).toContainText('Owners at once');
  await sheet.locator('[data-ref="#9"]').getByRole('button', { name: 'Approve' }).click();
  await expect(sheet.locator('[data-ref="#9"]')).not.toContainText('Needs approval');

  const panel = page.getByRole('dialog', { name: 'Board sweep' });
  await panel.getByRole('button', { name: 'Stop' }).click();
  const ask = page.getByRole('dialog', { name: 'Stop this queue?' });
  await ask.getByRole('button', { name: 'Stop' }).click();
  await expect(panel.getByRole('button', { name: 'Delete' })).toBeVisible();
  await expect(panel.getByRole('heading')).toContainText('Stopped');
  expect((await loggedRequests(daemon, 'queue.stop'))[0]?.params).toEqual({ queue_id: queue.id });
});

test('a change at a revision the daemon has passed shows the daemon queue and the note', async ({ page }) => {
  // The page's view of the tree lags: state frames are held back while the board moves a card.
  let holding = false;
  const held: (string | Buffer)[] = [];
  const link: { toPage?: (message: string | Buffer) => void } = {};
  await page.routeWebSocket(/./, (ws) => {
    const server = ws.connectToServer();
    link.toPage = (message) => ws.send(message);
    server.onMessage((message) => {
      if (holding && String(message).includes('state.changed')) held.push(message);
      else ws.send(message);
    });
  });
  await page.goto('/');
  await createQueue(page, 'Lagging', '#4 #5 #6');
  const sheet = page.getByTestId('queue-sheet');
  await expect(sheet.locator('[data-ref="#6"]')).toBeVisible();
  const seen = await sheet.getAttribute('data-revision');
  const [queue] = ((await daemon.get('tree')) as { card_queues: { id: string; revision: number }[] }).card_queues;
  if (queue === undefined) throw new Error('the daemon holds no queue');
  expect(seen).toBe(String(queue.revision));

  holding = true;
  await daemon.post('queue', { queue_id: queue.id, ref: '#4', state: 'complete' });
  await sheet.getByRole('button', { name: 'Move #5 down' }).click();
  await expect(page.getByRole('alert')).toHaveText('The queue changed meanwhile. This is its current state; try again.');
  await expect(sheet).toHaveAttribute('data-revision', String(queue.revision + 1));
  await expect(sheet.locator('[data-ref="#4"]')).toContainText('Done');
  const [update] = await loggedRequests(daemon, 'queue.update');
  expect(update?.params).toEqual({ queue_id: queue.id, revision: queue.revision, order: ['#4', '#6', '#5'] });

  holding = false;
  for (const message of held.splice(0)) link.toPage?.(message);
  await sheet.getByRole('button', { name: 'Move #5 down' }).click();
  await expect.poll(async () => (await loggedRequests(daemon, 'queue.update')).length).toBe(2);
  expect((await loggedRequests(daemon, 'queue.update'))[1]?.params).toMatchObject({ revision: queue.revision + 1 });
});
