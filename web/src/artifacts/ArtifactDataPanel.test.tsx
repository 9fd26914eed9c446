import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import type { DataDoc } from './artifactDataParse';
import { DataBody } from './ArtifactDataPanel';
import type { ArtifactData } from './useArtifactData';

const LONG = `start ${'x'.repeat(1_200)} hidden words at the end`;
const row = (id: string, patch: Partial<DataDoc> = {}): DataDoc => ({
  id,
  rev: 2,
  updated_at: 1,
  by: { kind: 'viewer', name: 'Sam' },
  doc: { note: LONG },
  forwarded: false,
  ...patch,
});

function draw(docs: DataDoc[]) {
  const forward = vi.fn(async () => true);
  const data: ArtifactData = {
    collections: [{ name: 'answers', docs: docs.length, bytes: 2_000 }],
    limits: null,
    selected: 'answers',
    select: () => {},
    docs,
    loaded: true,
    truncated: false,
    error: null,
    notice: null,
    deleteRow: async () => {},
    clear: async () => {},
    forward,
  };
  render(
    <DialogStackProvider>
      <DataBody data={data} ownerTitle="fix the chart" onClose={() => {}} />
    </DialogStackProvider>,
  );
  return forward;
}

describe('the data panel', () => {
  afterEach(cleanup);

  it('cuts a long value in its row, and shows it whole in the send confirmation', () => {
    const forward = draw([
      row('d1'),
      row('d2', { forwarded: true, by: { kind: 'page', name: '' } }),
    ]);
    const held = document.querySelector('.artifact-data-row[data-held] .artifact-data-value');
    expect(held?.textContent).not.toContain('hidden words at the end');
    expect(screen.getByText('In the app')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Send to agent' }));
    const dialog = screen.getByRole('dialog', { name: 'Send this row to fix the chart?' });
    expect(dialog.textContent).toContain('hidden words at the end');
    expect(dialog.textContent).toContain('Sam (not you) · answers/d1');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Send to agent' }));
    expect(forward).toHaveBeenCalledWith('answers', [
      expect.objectContaining({ id: 'd1', rev: 2 }),
    ]);
  });

  it.each([
    ['a forwarded web row', { forwarded: true }, 'Sent to the agent'],
    [
      'a row the agent answered from the web',
      { by: { kind: 'agent', name: '' } },
      'Holds an answer from the web; the agent has not seen this',
    ],
    [
      'a row kept off the web',
      { forwarded: undefined, upload: { state: 'not_uploaded' as const, reason: 'a token' } },
      'Not uploaded: stays on this machine (a token)',
    ],
  ])('words the status of %s', (_what, patch, status) => {
    draw([row('d1', patch)]);
    expect(screen.getByText(status)).toBeTruthy();
  });
});
