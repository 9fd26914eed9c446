import { act, fireEvent, render, screen } from '@testing-library/react';
import type { Workspace } from '../../../core/types/machineState';
import { DialogStackProvider } from '../../kit/dialogStack';
import { ShareOffer, type ShareOfferMember } from './ShareOffer';
import { ShareReviewHost } from './ShareReviewHost';
import { closeShareReview } from './shareReview';

const demo = (id: string, gpu = false): Workspace =>
  ({
    id,
    name: 'demo',
    cwd: '/src/demo',
    origin: 'git.test/a/demo',
    needs_gpu: gpu,
    tabs: [],
  }) as unknown as Workspace;

/** A live member whose machine answers a preview of its tree and no plugins. */
const member = (name: string, workspace: Workspace): ShareOfferMember => ({
  machineId: `c_${name}`,
  machineName: name,
  workspace,
  live: true,
  canWorkspace: true,
  canMachine: true,
  request: async (type) => {
    if (type === 'workspace.project.preview')
      return {
        fields: { name: { value: 'demo' }, needs_gpu: { value: workspace.needs_gpu } },
        unstamped: [],
      };
    if (type === 'plugins.list') return { plugins: [] };
    throw new Error('not asked');
  },
});

function shown(members: ShareOfferMember[]) {
  const view = (ms: ShareOfferMember[]) => (
    <DialogStackProvider>
      <ShareOffer groupKey='["origin","git.test/a/demo"]' groupKeys={[]} name="demo" members={ms} />
      <ShareReviewHost />
    </DialogStackProvider>
  );
  const { rerender } = render(view(members));
  return (next: ShareOfferMember[]) => rerender(view(next));
}

afterEach(() => act(() => closeShareReview()));

describe('the share review', () => {
  it('a tree change reopens it with its notice; closing gives the focus back to Review', async () => {
    const rerender = shown([member('office', demo('w_o')), member('home', demo('w_h'))]);
    const review = screen.getByRole('button', { name: 'Review' });
    fireEvent.click(review);
    const dialog = await screen.findByRole('dialog', { name: 'Share demo across machines' });
    expect(dialog.textContent).toContain('Every setting is the same on office and home.');
    rerender([member('office', demo('w_o')), member('home', demo('w_h', true))]);
    expect(
      await screen.findByText('Something changed on home since you opened this review.'),
    ).toBeTruthy();
    expect(screen.getByRole('group', { name: 'Needs a GPU' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog', { name: 'Share demo across machines' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Review' }));
  });

  it('Not now hides the offer on this device', () => {
    shown([member('office', demo('w_o')), member('home', demo('w_h', true))]);
    expect(screen.getByText('1 setting differs: Needs a GPU.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(screen.queryByText(/Share this workspace across machines/)).toBeNull();
    window.localStorage.clear();
  });
});
