import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { emptyFeed, type FeedState } from '../feedState';
import { ZERO_TOKENS, type TurnRecord } from '../../sessions/hud';
import { HudSheet, type HudSheetProps } from './HudSheet';
import { endpointLabel, hudSubtitle, sessionIdText, turnCostCell } from './hudSheetRules';

vi.mock('../../core/clipboard', () => ({ writeText: vi.fn(async () => true) }));

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const turn = (n: number, extra: Partial<TurnRecord> = {}): TurnRecord => ({
  turn: n,
  startedAt: n * 1000,
  finishedAt: n * 1000 + 500,
  stopReason: 'end_turn',
  isError: false,
  tokens: { ...ZERO_TOKENS, input: 100, output: 10 },
  costUsd: 0.001,
  ...extra,
});

function sheet(state: Partial<FeedState>, props: Partial<HudSheetProps> = {}) {
  return render(
    <DialogStackProvider>
      <HudSheet
        state={{ ...emptyFeed(), ...state }}
        vendor="claude"
        profile={null}
        profileRemoved={false}
        paneId="p1"
        status="connected"
        title="api work"
        workspaceName="demo"
        machineName="devbox"
        compact={false}
        dropped={0}
        onClose={() => {}}
        {...props}
      />
    </DialogStackProvider>,
  );
}

describe('the session detail sheet', () => {
  it('shows the last five of twelve turns and totals what it shows; Show all covers all twelve', () => {
    const turns = Array.from({ length: 12 }, (_, i) => turn(i + 1));
    sheet({ turns, turnNumber: 12 });
    const table = screen.getByRole('region', { name: 'Turns' });
    expect(within(table).getByText('last 5 of 12')).toBeTruthy();
    const total = () => within(table).getByRole('rowheader', { name: 'Total' }).parentElement!;
    expect(within(table).getAllByRole('row')).toHaveLength(1 + 5 + 1);
    const cells = () => [...total().querySelectorAll('td')].map((td) => td.textContent);
    expect(cells()).toEqual(['500', '50', '0', '0', '0', '$0.005']);
    fireEvent.click(within(table).getByRole('button', { name: 'Show all' }));
    expect(within(table).getAllByRole('row')).toHaveLength(1 + 12 + 1);
    expect(cells()).toEqual(['1k', '120', '0', '0', '0', '$0.012']);
    expect(within(table).getByRole('button', { name: 'Show last 5' })).toBeTruthy();
  });

  it('copies the session id with a mark that clears, and ticks only while something runs', async () => {
    vi.useFakeTimers();
    const setInterval = vi.spyOn(window, 'setInterval');
    sheet({ session: { ...emptyFeed().session, sessionId: 's-42' }, turnNumber: 1 });
    expect(setInterval).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy session id' })));
    expect(screen.getByText('copied')).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.queryByText('copied')).toBeNull();
  });

  it('reads the head, the tiles and the quiet sections from the feed', () => {
    sheet(
      {
        turns: [turn(1, { costUsd: null, finishedAt: null })],
        turnNumber: 1,
        session: { ...emptyFeed().session, model: 'opus', cliVersion: '2.1.0' },
        usage: { type: 'usage', at: 1, context_used: 50_000, context_size: 200_000 },
        rows: [
          {
            kind: 'assistant',
            id: 'a',
            at: 1,
            groupId: 'g',
            text: 'see [the docs](https://d.test/x)',
            streaming: false,
          },
        ],
      } as Partial<FeedState>,
      { dropped: 3 },
    );
    const dialog = screen.getByRole('dialog', { name: 'Session detail' });
    expect(dialog.textContent).toContain('Claude Code 2.1.0 · demo on devbox');
    expect(within(screen.getByRole('group', { name: 'Model' })).getByText('opus')).toBeTruthy();
    expect(within(screen.getByRole('group', { name: 'Cost' })).getByText('unknown')).toBeTruthy();
    expect(within(screen.getByRole('group', { name: 'Link' })).getByText('unknown')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open the docs (d.test)' })).toBeTruthy();
    expect(screen.getByRole('region', { name: 'Dropped events' }).textContent).toContain('3');
    expect(screen.getByRole('region', { name: 'Context window' }).textContent).toContain(
      '50k of 200k · 25%',
    );
  });
});

describe('the readings of the sheet', () => {
  it.each([
    ['a failed turn', turn(1, { isError: true }), 'error'],
    ['a running turn without a cost', turn(1, { costUsd: null, finishedAt: null }), 'running'],
    ['a finished turn without a cost', turn(1, { costUsd: null }), 'n/a'],
    ['a priced turn', turn(1, { costUsd: 0.0042 }), '$0.004'],
  ])('cost cell of %s', (_name, record, text) => {
    expect(turnCostCell(record)).toBe(text);
  });

  it.each([
    ['no profile', null, false, 'Claude own login'],
    [
      'a profile whose address carries a user',
      { name: 'Work', base_url: 'https://ann:secret@api.test:8443/v1' },
      false,
      'Work · api.test:8443',
    ],
    [
      'a profile without an address',
      { name: 'Work', base_url: '' },
      false,
      'Work · endpoint hidden on this device',
    ],
    [
      'a removed profile',
      { name: 'Old', base_url: 'https://old.test' },
      true,
      'Old · old.test (removed from Settings)',
    ],
  ])('endpoint of %s', (_name, profile, removed, text) => {
    expect(endpointLabel('claude', profile, removed)).toBe(text);
  });

  it('words the subtitle and the session id', () => {
    expect(
      hudSubtitle({ vendor: '', cliVersion: '1.0', workspaceName: null, machineName: 'box' }),
    ).toBe('1.0 · box');
    expect([sessionIdText(null, 0), sessionIdText(null, 2), sessionIdText('s-1', 2)]).toEqual([
      'not started',
      'unknown',
      's-1',
    ]);
  });
});

describe('files touched and the export menu', () => {
  const edit = (id: string, path: string, ok = true) =>
    ({
      kind: 'tool',
      id,
      at: 1,
      callId: id,
      name: 'Edit',
      summary: '',
      input: { file_path: path },
      done: true,
      ok,
    }) as const;

  it('lists each edited file once with its count, copies its path, and says none without edits', async () => {
    const { unmount } = sheet({});
    const empty = screen.getByRole('region', { name: 'Files touched' });
    expect(within(empty).getByText('none')).toBeTruthy();
    expect(within(empty).getByText('No files edited yet')).toBeTruthy();
    unmount();
    sheet({
      rows: [
        edit('a', 'src/a.ts'),
        edit('b', 'src/b.ts'),
        edit('c', 'src/a.ts'),
        edit('d', 'x.ts', false),
      ],
    });
    const files = screen.getByRole('region', { name: 'Files touched' });
    expect(within(files).getByText('2')).toBeTruthy();
    const a = within(files).getByRole('button', { name: 'Copy src/a.ts' });
    expect(a.textContent).toBe('src/a.ts2 edits');
    expect(within(files).getByRole('button', { name: 'Copy src/b.ts' }).textContent).toBe(
      'src/b.ts',
    );
    const { writeText } = await import('../../core/clipboard');
    await act(async () => fireEvent.click(a));
    expect(writeText).toHaveBeenLastCalledWith('src/a.ts');
    expect(within(files).getByText('copied')).toBeTruthy();
  });

  it('closes the menu on the first Escape and leaves the sheet to the next', () => {
    const onClose = vi.fn();
    sheet({}, { onClose });
    fireEvent.click(screen.getByRole('button', { name: 'Export transcript' }));
    const menu = screen.getByRole('menu', { name: 'Export transcript' });
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((i) => i.textContent),
    ).toEqual(['Markdown', 'JSON', 'Copy incident summary']);
    expect(document.activeElement?.textContent).toBe('Markdown');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Export transcript' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    [true, 'incident summary copied'],
    [false, 'could not copy the incident summary'],
  ])('copying the summary with a clipboard that answers %s says %s', async (done, line) => {
    const { writeText } = await import('../../core/clipboard');
    vi.mocked(writeText).mockResolvedValueOnce(done);
    sheet({ session: { ...emptyFeed().session, sessionId: 'abc-1' } }, { paneId: 'p9' });
    fireEvent.click(screen.getByRole('button', { name: 'Export transcript' }));
    await act(async () =>
      fireEvent.click(screen.getByRole('menuitem', { name: 'Copy incident summary' })),
    );
    expect(screen.getByRole('status', { name: '' }).textContent).toBe(line);
    const text = vi.mocked(writeText).mock.lastCall?.[0] ?? '';
    expect(text.startsWith('Tarvo incident summary\n')).toBe(true);
    expect(text).toContain('Pane: `p9`');
  });
});
