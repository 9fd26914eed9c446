import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addDraftQuote, MAX_QUOTES, readDraftQuotes, resetDraftsForTests } from '../drafts';
import { QUOTE_LIMIT_NOTICE, useFeedQuote } from './quote';

const PANE = { machineId: 'm1', paneId: 'p1' };

function Area({ text, allowed = true }: { text: string; allowed?: boolean }) {
  const area = useRef<HTMLDivElement>(null);
  const quote = useFeedQuote(area, PANE, allowed);
  return (
    <div>
      <div ref={area}>
        <p data-testid="passage">{text}</p>
        {quote.overlay}
      </div>
      <p data-testid="outside">elsewhere</p>
    </div>
  );
}

function select(node: Node) {
  act(() => {
    const range = document.createRange();
    range.selectNodeContents(node);
    const selection = document.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(range);
    document.dispatchEvent(new Event('selectionchange'));
  });
}

beforeEach(() => {
  localStorage.clear();
  resetDraftsForTests();
});
afterEach(cleanup);

describe('useFeedQuote', () => {
  it('offers Quote only for a selection inside the feed, and adds the passage with its remark', () => {
    render(<Area text="the passage to keep" />);
    select(screen.getByTestId('outside'));
    expect(screen.queryByRole('button', { name: 'Quote' })).toBeNull();
    select(screen.getByTestId('passage'));
    fireEvent.click(screen.getByRole('button', { name: 'Quote' }));
    const form = screen.getByRole('form', { name: 'Quote with a remark' });
    expect(form.textContent).toContain('Quoting "the passage to keep"');
    const remark = screen.getByRole('textbox', { name: 'Remark on the quote' });
    expect(document.activeElement).toBe(remark);
    fireEvent.change(remark, { target: { value: 'why this matters' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add quote' }));
    expect(readDraftQuotes(PANE).map((q) => [q.text, q.remark])).toEqual([
      ['the passage to keep', 'why this matters'],
    ]);
    expect(screen.queryByRole('form')).toBeNull();
    expect(document.getSelection()!.toString()).toBe('');
  });

  it('cuts a long passage to 4,000 characters and says so; a 21st quote is refused', () => {
    const long = 'x'.repeat(5_000);
    render(<Area text={long} />);
    select(screen.getByTestId('passage'));
    fireEvent.click(screen.getByRole('button', { name: 'Quote' }));
    expect(screen.getByRole('status').textContent).toBe('Cut to the first 4,000 characters');
    fireEvent.click(screen.getByRole('button', { name: 'Add quote' }));
    expect(readDraftQuotes(PANE)[0]!.text).toHaveLength(4_000);

    for (let i = 1; i < MAX_QUOTES; i++) addDraftQuote(PANE, `quote ${i}`);
    select(screen.getByTestId('passage'));
    fireEvent.click(screen.getByRole('button', { name: 'Quote' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add quote' }));
    expect(screen.getByRole('alert').textContent).toBe(QUOTE_LIMIT_NOTICE);
    expect(readDraftQuotes(PANE)).toHaveLength(MAX_QUOTES);
  });

  it('offers nothing without the agent scope', () => {
    render(<Area text="words" allowed={false} />);
    select(screen.getByTestId('passage'));
    expect(screen.queryByRole('button', { name: 'Quote' })).toBeNull();
  });
});
