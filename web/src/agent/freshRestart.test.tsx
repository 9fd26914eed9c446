import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FeedRow, UserRow } from './feedState';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { FreshRestartDialog } from './FreshRestartDialog';
import { latestUserRow, SEED_IMAGE_BUDGET, seedDraftFrom } from './freshRestart';

afterEach(cleanup);

const user = (id: string, text: string, origin?: string, images: UserRow['images'] = []) =>
  ({
    kind: 'user',
    id,
    at: 1,
    text,
    images,
    ...(origin !== undefined ? { origin } : {}),
  }) as UserRow;
const endNote = {
  kind: 'note',
  id: 'n',
  at: 1,
  text: 'new',
  conversationEnd: true,
} as unknown as FeedRow;

describe('the seed of a fresh conversation', () => {
  it.each<[string, FeedRow[], string | null]>([
    [
      'the newest typed by the person',
      [user('a', 'typed', 'person'), user('b', 'later', 'daemon')],
      'a',
    ],
    [
      'else a replayed one',
      [user('a', 'x', 'daemon'), user('b', 'replayed'), user('c', 'y', 'session')],
      'b',
    ],
    ['else any', [user('a', 'x', 'daemon'), user('b', 'y', 'session')], 'b'],
    ['only after the last earlier conversation', [user('a', 'old', 'person'), endNote], null],
  ])('takes %s', (_n, rows, id) => {
    expect(latestUserRow(rows)?.id ?? null).toBe(id);
  });

  it('keeps the pictures still held while they fit beside the text, and counts the rest', () => {
    const text = 'see these';
    const fits = 'A'.repeat(SEED_IMAGE_BUDGET - text.length - 10);
    const seed = seedDraftFrom(
      user('a', text, 'person', [
        { media_type: 'image/png', bytes: 3, src: `data:image/png;base64,${fits}` },
        { media_type: 'image/png', bytes: 9, src: 'data:image/png;base64,AAAAAAAAAAAA' },
        { media_type: 'image/jpeg', bytes: 100 },
        { media_type: 'image/png', bytes: 3, src: 'data:image/png;base64,AAAA' },
      ]),
    );
    expect(seed.images.map((i) => [i.media_type, i.data.length])).toEqual([
      ['image/png', fits.length],
      ['image/png', 4],
    ]);
    expect(seed.dropped).toBe(2);
  });

  it('reviews the seed: pictures removed one by one, nothing to send holds the start', () => {
    const onConfirm = vi.fn();
    render(
      <DialogStackProvider>
        <FreshRestartDialog
          seed={{ text: 'again', images: [{ media_type: 'image/png', data: 'AAAA' }], dropped: 1 }}
          running
          onCancel={() => {}}
          onConfirm={onConfirm}
        />
      </DialogStackProvider>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Restart from latest message?' });
    expect(dialog.textContent).toContain('The current turn ends.');
    expect(dialog.textContent).toContain('1 image of that message cannot be sent again from here');
    expect(dialog.textContent).toContain('Image 1 (image/png)');
    fireEvent.click(screen.getByRole('button', { name: 'Remove image 1' }));
    const field = screen.getByRole('textbox', { name: 'First message' });
    fireEvent.change(field, { target: { value: '  ' } });
    const go = screen.getByRole('button', { name: 'Start new conversation' }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'from here' } });
    fireEvent.click(go);
    expect(onConfirm).toHaveBeenCalledWith('from here', []);
  });
});
