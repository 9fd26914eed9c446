import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../../core/hello';
import type { Pane } from '../../core/types/machineState';
import { ScopesContext } from '../../hooks/scopes';
import { PaneMachineContext } from '../../hooks/useMachines';
import { PaneFocusContext, type PaneFocusApi } from '../../sessions/paneFocus';
import type { McpStandingWarning } from '../feedState';
import { SessionBanners } from './SessionBanners';
import { BlockStrip } from './BlockBanner';
import { mcpAuthText, mcpAuthTitle, mcpConnectionText } from './McpBanners';
import { QuestionTagBanner, sessionQuestion } from './QuestionTagBanner';
import { archivedToast } from './SessionArchivedNotice';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const agentPane = (extra: Partial<Pane> = {}): Pane => ({
  id: 'p1',
  kind: 'agent',
  title: 'claude',
  status: 'running',
  agent: { vendor: 'claude', turn: 'idle' },
  settled: false,
  snoozed_until: 0,
  ...extra,
});

const hello = (scopes: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  scopes,
});

/** A pane focus over a tree of the panes named here, recording what it was asked to open. */
function focusOver(titles: Record<string, string>): PaneFocusApi & { opened: string[] } {
  const opened: string[] = [];
  return {
    opened,
    find: (id) =>
      Object.hasOwn(titles, id)
        ? { title: titles[id]!, status: 'running', settled: false, hold: [] }
        : null,
    focus: (id) => void opened.push(id),
  };
}

function shown(
  node: ReactNode,
  { scopes, focus = null }: { scopes?: string[]; focus?: PaneFocusApi | null } = {},
) {
  return render(
    <ScopesContext.Provider value={scopes === undefined ? null : hello(scopes)}>
      <PaneMachineContext.Provider value="m1">
        <PaneFocusContext.Provider value={focus}>{node}</PaneFocusContext.Provider>
      </PaneMachineContext.Provider>
    </ScopesContext.Provider>,
  );
}

const NO_MCP = { mcpAuth: [], mcpConnection: [] };
const drawn = () =>
  [...document.querySelectorAll('[data-testid$="-banner"]')].map((e) =>
    e.getAttribute('data-testid'),
  );

describe('which banners draw', () => {
  const soon = Date.now() + 3_600_000;
  const cases: [string, Partial<Pane>, string[]][] = [
    ['a plain pane draws none', {}, []],
    ['a settled pane', { settled: true }, ['settled-banner']],
    [
      'a snoozed and settled pane shows only the snooze',
      { settled: true, snoozed_until: soon },
      ['snooze-banner'],
    ],
    ['a note', { note: 'Ship on Friday\nafter review' }, ['note-banner']],
    ['a blank note is no note', { note: '  \n ' }, []],
    [
      'a block hold',
      {
        block_hold: { remaining: 1 },
        blocked_by: [{ pane_id: 'p2', title: 'api', state: 'pending', satisfied: false }],
      },
      ['block-banner'],
    ],
    [
      'blockers without a hold draw no banner',
      { blocked_by: [{ pane_id: 'p2', title: 'api', state: 'released', satisfied: true }] },
      [],
    ],
  ];
  it.each(cases)('%s', (_name, extra, banners) => {
    shown(<SessionBanners pane={agentPane(extra)} feed={NO_MCP} request={vi.fn()} />);
    expect(drawn()).toEqual(banners);
  });

  it('draws one red row per MCP server, sign-in before connection', () => {
    const at = new Date(2026, 2, 29, 14, 5).getTime();
    const feed = {
      mcpAuth: [
        { server: 'qt', name: 'Quillet board', at, detail: '401 Unauthorized' },
        { server: 'gh', at },
      ],
      mcpConnection: [{ server: 'db', at }],
    };
    shown(<SessionBanners pane={agentPane()} feed={feed} />);
    expect(drawn()).toEqual(['mcp-auth-banner', 'mcp-auth-banner', 'mcp-connection-banner']);
    expect(screen.getByRole('region', { name: 'Quillet sign-in required' })).toBeTruthy();
    expect(screen.getByRole('region', { name: 'gh sign-in required' })).toBeTruthy();
    expect(screen.getByRole('region', { name: 'db tool connection lost' })).toBeTruthy();
  });
});

describe('the banners act on the pane machine under their scope', () => {
  it('unsettles once for two presses, and offers nothing without the workspace scope', async () => {
    let answer: (value: unknown) => void = () => {};
    const request = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const { unmount } = shown(
      <SessionBanners pane={agentPane({ settled: true })} feed={NO_MCP} request={request} />,
    );
    const unsettle = screen.getByRole('button', { name: 'Unsettle' });
    fireEvent.click(unsettle);
    fireEvent.click(unsettle);
    expect(request.mock.calls).toEqual([['pane.settle', { pane_id: 'p1', settled: false }]]);
    expect((unsettle as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer({}));
    expect((unsettle as HTMLButtonElement).disabled).toBe(false);
    unmount();

    shown(<SessionBanners pane={agentPane({ settled: true })} feed={NO_MCP} request={request} />, {
      scopes: ['view', 'agent'],
    });
    expect(screen.getByTestId('settled-banner').textContent).toContain(
      'Settled: hidden from the inbox',
    );
    expect(screen.queryByRole('button', { name: 'Unsettle' })).toBeNull();
  });

  it("shows a refusal in the daemon's words cut to 160 characters, until the next press", async () => {
    const long = 'x'.repeat(200);
    const request = vi
      .fn()
      .mockRejectedValueOnce(new Error(long))
      .mockRejectedValueOnce(new Error(''))
      .mockResolvedValueOnce({});
    shown(
      <SessionBanners
        pane={agentPane({ settled: true, snoozed_until: Date.now() + 60_000 })}
        feed={NO_MCP}
        request={request}
      />,
    );
    const unsnooze = screen.getByRole('button', { name: 'Unsnooze' });
    await act(async () => fireEvent.click(unsnooze));
    expect(screen.getByRole('alert').textContent).toBe(`${'x'.repeat(159)}…`);
    await act(async () => fireEvent.click(unsnooze));
    expect(screen.getByRole('alert').textContent).toBe('The request was refused.');
    await act(async () => fireEvent.click(unsnooze));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keys a refusal on the blocker it was about, so the next one starts clean', async () => {
    const request = vi.fn().mockRejectedValue(new Error('not_found: gone'));
    const pane = (id: string) =>
      agentPane({
        block_hold: { remaining: 1 },
        blocked_by: [{ pane_id: id, title: id, state: 'pending', satisfied: false }],
      });
    const { rerender } = shown(
      <SessionBanners pane={pane('p2')} feed={NO_MCP} request={request} />,
    );
    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: 'Remove p2 as a blocking session' })),
    );
    expect(request).toHaveBeenCalledWith('pane.block.remove', {
      pane_id: 'p1',
      target_pane_id: 'p2',
    });
    expect(screen.getByRole('alert').textContent).toBe('not_found: gone');
    rerender(
      <ScopesContext.Provider value={null}>
        <PaneMachineContext.Provider value="m1">
          <SessionBanners pane={pane('p3')} feed={NO_MCP} request={request} />
        </PaneMachineContext.Provider>
      </ScopesContext.Provider>,
    );
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('hides and shows a note on this device only, keyed by machine and pane', () => {
    shown(<SessionBanners pane={agentPane({ note: 'Ship on Friday' })} feed={NO_MCP} />, {
      scopes: ['view'],
    });
    expect(screen.getByText('Ship on Friday')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Hide note' }));
    expect(screen.queryByText('Ship on Friday')).toBeNull();
    expect(localStorage.getItem(`tarvo.note.hidden.${JSON.stringify(['m1', 'p1'])}`)).toBe('1');
    fireEvent.click(screen.getByRole('button', { name: 'Show note' }));
    expect(screen.getByText('Ship on Friday')).toBeTruthy();
  });
});

describe('the block banner and the blocking lines', () => {
  const pane = agentPane({
    block_hold: { remaining: 2 },
    blocked_by: [
      { pane_id: 'p2', title: 'old name', state: 'pending', satisfied: false },
      { pane_id: 'p3', title: 'gone', state: 'pending', satisfied: false, unavailable: true },
      { pane_id: 'p4', title: 'done', state: 'pending', satisfied: true },
      { pane_id: 'p5', title: 'history', state: 'released', satisfied: true },
    ],
    blocks: ['p6', 'p7'],
  });

  it('lists pending blockers by their current name, opening exactly that pane', () => {
    const focus = focusOver({ p2: 'api server', p3: 'gone', p5: 'history', p6: 'web' });
    shown(<SessionBanners pane={pane} feed={NO_MCP} request={vi.fn()} />, { focus });
    const banner = screen.getByTestId('block-banner');
    expect(banner.textContent).toContain('Waiting for blocking sessions: 2 left');
    expect(banner.querySelectorAll('.block-row')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'api server' }));
    expect(focus.opened).toEqual(['p2']);
    expect(banner.textContent).toContain('gone unavailable');
  });

  it('draws released blockers and the sessions this one blocks; pending ones only without a hold', () => {
    const focus = focusOver({ p2: 'api server', p5: 'history', p6: 'web' });
    const lines = () =>
      [...screen.getByTestId('block-strip').querySelectorAll('li')].map((li) => li.textContent);
    const { unmount } = shown(<BlockStrip pane={pane} request={vi.fn()} />, { focus });
    expect(lines()).toEqual([
      'was blocked by historyRemove',
      'blocks web',
      'blocks another session',
    ]);
    expect(
      screen.getByRole('button', { name: "Remove history from this session's history" }),
    ).toBeTruthy();
    unmount();
    shown(<BlockStrip pane={{ ...pane, block_hold: undefined }} request={vi.fn()} />, { focus });
    expect(lines().slice(0, 3)).toEqual([
      'blocked by api serverRemove',
      'blocked by gone unavailableRemove',
      // The tree no longer holds p4.
      'blocked by done unavailableRemove',
    ]);
  });

  it('is plain text outside a shell and read-only without the agent scope', () => {
    shown(<SessionBanners pane={pane} feed={NO_MCP} request={vi.fn()} />, {
      scopes: ['view', 'workspace'],
    });
    expect(screen.getByTestId('block-banner').textContent).toContain('old name');
    expect(screen.queryByRole('button', { name: /Remove/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'old name' })).toBeNull();
  });
});

describe('the tagged question', () => {
  it.each([
    ['no tag', { question: 'Why?' }, null],
    ['a blank question', { tag: 'question', question: ' ' }, null],
    ['a question too long', { tag: 'question', question: 'q'.repeat(1001) }, null],
    [
      'options kept by their rules, six at most',
      {
        tag: 'question',
        question: 'Which?',
        question_options: [
          'a',
          ' ',
          'two\nlines',
          'o'.repeat(121),
          7,
          'b',
          'c',
          'd',
          'e',
          'f',
          'g',
        ],
      },
      { question: 'Which?', options: ['a', 'b', 'c', 'd', 'e', 'f'] },
    ],
  ])('%s', (_name, extra, expected) => {
    expect(sessionQuestion(extra as Partial<Pane>)).toEqual(expected);
  });

  it('sends one message for a double press, then waits for the tag to clear', () => {
    const onAnswer = vi.fn(() => true);
    const asked = agentPane({
      tag: 'question',
      question: 'Ship it?',
      question_options: ['Yes', 'No'],
    });
    const { rerender } = shown(<QuestionTagBanner pane={asked} onAnswer={onAnswer} />);
    const yes = screen.getByRole('button', { name: 'Yes' });
    fireEvent.click(yes);
    fireEvent.click(yes);
    expect(onAnswer.mock.calls).toEqual([['Yes']]);
    expect((screen.getByRole('button', { name: 'No' }) as HTMLButtonElement).disabled).toBe(true);
    const again = (pane: Pane) =>
      rerender(
        <ScopesContext.Provider value={null}>
          <PaneMachineContext.Provider value="m1">
            <QuestionTagBanner pane={pane} onAnswer={onAnswer} />
          </PaneMachineContext.Provider>
        </ScopesContext.Provider>,
      );
    again(agentPane());
    expect(screen.queryByRole('region', { name: 'Question for you' })).toBeNull();
    // The same words asked later are a new question.
    again(asked);
    fireEvent.click(screen.getByRole('button', { name: 'Yes' }));
    expect(onAnswer).toHaveBeenCalledTimes(2);
  });

  it('keeps the buttons when the message did not go out, and is dead without the agent scope', () => {
    const onAnswer = vi.fn(() => false);
    const asked = agentPane({ tag: 'question', question: 'Ship it?', question_options: ['Yes'] });
    const { unmount } = shown(<QuestionTagBanner pane={asked} onAnswer={onAnswer} />);
    fireEvent.click(screen.getByRole('button', { name: 'Yes' }));
    fireEvent.click(screen.getByRole('button', { name: 'Yes' }));
    expect(onAnswer).toHaveBeenCalledTimes(2);
    unmount();
    shown(<QuestionTagBanner pane={asked} onAnswer={onAnswer} />, { scopes: ['view'] });
    const yes = screen.getByRole('button', { name: 'Yes' }) as HTMLButtonElement;
    expect([yes.disabled, yes.title]).toEqual([
      true,
      'This device is not allowed to drive agent panes.',
    ]);
  });
});

describe('the words of the MCP warnings and the archived toast', () => {
  const at = new Date(2026, 2, 29, 9, 7).getTime();
  const warning = (extra: Partial<McpStandingWarning>): McpStandingWarning => ({
    server: 's',
    at,
    ...extra,
  });

  it('names the board by its own word and the rest by label', () => {
    expect([mcpAuthTitle('my QUILLET server'), mcpAuthTitle('github')]).toEqual([
      'Quillet sign-in required',
      'github sign-in required',
    ]);
    expect(mcpAuthText(warning({ name: 'GitHub', detail: 'expired' }), '2026-03-29')).toBe(
      'The GitHub MCP server refused this session\'s sign-in ("expired"), last at 09:07. Sign in again, then restart this session so it reconnects. This warning clears when a call to GitHub succeeds.',
    );
    expect(mcpConnectionText(warning({}), '2026-03-30')).toBe(
      'This session cannot use s tools right now (last at 2026-03-29 09:07). Restarting the session may restore the connection.',
    );
  });

  it.each([
    [
      'a titled session with a saved conversation',
      { title: 't'.repeat(41), session_id: 's-1', vendor: 'claude' },
      { title: `"${'t'.repeat(40)}…" finished and archived itself`, detail: 'Click to resume it' },
    ],
    [
      'an untitled Codex session without a session id',
      { vendor: 'codex' },
      {
        title: 'A Codex session finished and archived itself',
        detail: 'Its conversation is kept; resume it from New session',
      },
    ],
    [
      'another vendor',
      { vendor: 'gemini' },
      { title: 'A Gemini session finished and archived itself' },
    ],
  ])('%s', (_name, extra, expected) => {
    const toast = archivedToast({
      type: 'event',
      event: 'session.archived',
      workspace_id: 'w1',
      tab_id: 't1',
      pane_id: 'p1',
      ...extra,
    });
    expect(toast).toMatchObject(expected);
  });
});
