import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DRAFT_SAVE_DELAY_MS } from '../../agent/composer/useStoredDraft';
import { draftStorageKey } from '../../agent/drafts';
import { MIN_BACKOFF_MS } from '../../core/reconnectingSocket';
import { streamSocketDeps } from '../../core/streamSockets';
import { fakeNet, type FakeNet } from '../../core/testkit';
import type { Pane } from '../../core/types/machineState';
import { PaneMachineContext } from '../../hooks/useMachines';
import { applyAppearance, defaultAppearance, type Appearance } from '../../theme/appearance';
import { readFileSync } from 'node:fs';
import { AgentPane, type AgentPaneProps } from './AgentPane';
import { DEFAULT_TERMINAL_HOST, TerminalHostContext, type TerminalHost } from './terminalHost';

const BASE = 'ws://127.0.0.1:7401';
const PANE: Pane = { id: 'p_agent', kind: 'agent', title: 'claude', status: 'running' };
const URL = `${BASE}/ws/panes/p_agent`;

let net: FakeNet;
beforeEach(() => {
  vi.useFakeTimers();
  net = fakeNet();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount(over: Partial<AgentPaneProps> = {}) {
  const restarts: { id: string; resolve: () => void; reject: () => void }[] = [];
  const props: AgentPaneProps = {
    pane: PANE,
    wsBase: BASE,
    restartRequest: 0,
    onRestart: (id) =>
      new Promise<void>((resolve, reject) =>
        restarts.push({ id, resolve, reject: () => reject(new Error('refused')) }),
      ),
    offline: false,
    focused: false,
    title: 'claude',
    ...over,
  };
  const host: TerminalHost = { ...DEFAULT_TERMINAL_HOST, streams: streamSocketDeps(net.deps) };
  const tree = (next: Partial<AgentPaneProps>) => (
    <PaneMachineContext.Provider value="m1">
      <TerminalHostContext.Provider value={host}>
        <AgentPane {...props} {...next} />
      </TerminalHostContext.Provider>
    </PaneMachineContext.Provider>
  );
  const view = render(tree({}));
  return {
    restarts,
    rerender: (next: Partial<AgentPaneProps>) => view.rerender(tree(next)),
    unmount: () => view.unmount(),
  };
}

const deliver = (frame: unknown) => act(() => net.last().deliver(frame));
const connLine = () => screen.getByTestId('agent-conn');
// Each drawn item as its kind and its words, without the times around them.
const rowTexts = () =>
  within(screen.getByTestId('agent-feed'))
    .getAllByRole('listitem')
    .map((li) => {
      const body = (li.querySelector('.agent-item-body') ?? li).cloneNode(true) as HTMLElement;
      for (const stamp of body.querySelectorAll('.agent-bubble-foot')) stamp.remove();
      return `${li.dataset.item ?? 'pending'}: ${body.textContent}`;
    });

describe('AgentPane', () => {
  it('draws the conversation as it arrives, and says when its stream is away', () => {
    mount();
    expect(connLine().textContent).toBe('connecting');
    act(() => net.last().open());
    expect(connLine().hidden).toBe(true);
    deliver({
      type: 'snapshot',
      seq: 4,
      events: [
        { type: 'turn.started', at: 1, turn: 1 },
        { type: 'message.user', at: 2, text: 'List the files.' },
        { type: 'tool.call', at: 3, call_id: 'c1', name: 'Bash', summary: 'ls', input: {} },
        { type: 'tool.result', at: 4, call_id: 'c1', ok: true, output: 'README.md\nsrc\n' },
      ],
    });
    deliver({
      type: 'event',
      seq: 5,
      event: { type: 'message.assistant', at: 5, blocks: [{ kind: 'text', text: 'Two entries.' }] },
    });
    deliver({ type: 'event', seq: 6, event: { type: 'no.such.event', at: 6 } });
    // The turn makes no row of its own; in the quiet view the call waits behind its message.
    expect(rowTexts()).toEqual([
      'user: List the files.',
      'hidden: 1 step',
      'assistant: Two entries.',
    ]);
    expect(screen.getByTestId('agent-turn').dataset).toMatchObject({
      turn: 'running',
      turnNumber: '1',
    });
    expect(screen.getByTestId('agent-pane-feed').dataset.dropped).toBe('1');

    act(() => net.last().drop());
    expect(connLine().textContent).toBe('reconnecting');
    act(() => vi.advanceTimersByTime(MIN_BACKOFF_MS));
    expect(net.last().url).toBe(`${URL}?since=6`);
    act(() => net.last().open());
    expect(connLine().hidden).toBe(true);
  });

  it('calls onRestart once per rise of the request, and an acknowledged restart opens a fresh stream', async () => {
    const t = mount();
    act(() => net.last().open());
    deliver({ type: 'event', seq: 3, event: { type: 'turn.started', at: 1, turn: 1 } });
    expect(t.restarts).toHaveLength(0);
    t.rerender({ restartRequest: 1 });
    t.rerender({ restartRequest: 2 }); // while the first is in flight: one restart
    expect(t.restarts.map((r) => r.id)).toEqual(['p_agent']);

    const before = net.last();
    await act(async () => t.restarts[0]!.resolve());
    expect(before.closedByClient).toBe(true);
    expect(net.last().url).toBe(URL); // the fresh process starts over: no "since"
    t.rerender({ restartRequest: 2 });
    expect(t.restarts).toHaveLength(1);

    t.rerender({ restartRequest: 3 });
    expect(t.restarts).toHaveLength(2);
    const current = net.last();
    await act(async () => t.restarts[1]!.reject());
    expect(net.last()).toBe(current);
    expect(current.closedByClient).toBe(false);
  });

  it('sends the message on Enter (a steer while the turn runs) and shows it at once; offline it sends nothing', () => {
    const t = mount({ pane: { ...PANE, agent: { vendor: 'claude', turn: 'running' } } });
    act(() => net.last().open());
    const box = screen.getByRole('textbox', { name: 'Message' });
    fireEvent.change(box, { target: { value: 'look at src' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(net.last().lastFrame()).toMatchObject({ type: 'steer', text: 'look at src' });
    expect((box as HTMLTextAreaElement).value).toBe('');
    expect(rowTexts()).toEqual(['pending: look at srcSteering…']);

    t.rerender({ offline: true });
    const frames = net.last().frames().length;
    fireEvent.change(box, { target: { value: 'later' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(screen.getByRole('button', { name: 'Send' })).toHaveProperty('disabled', true);
    expect(net.last().frames()).toHaveLength(frames);
    expect((box as HTMLTextAreaElement).value).toBe('later');
  });

  it("keeps what was typed as the pane's draft across a remount, and a sent message clears it", () => {
    const stored = () =>
      localStorage.getItem(draftStorageKey({ machineId: 'm1', paneId: 'p_agent' }));
    localStorage.clear();
    const first = mount();
    act(() => net.last().open());
    const box = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    fireEvent.change(box(), { target: { value: 'half a thought' } });
    expect(stored()).toBeNull();
    act(() => vi.advanceTimersByTime(DRAFT_SAVE_DELAY_MS));
    expect(JSON.parse(stored()!)).toMatchObject({ text: 'half a thought' });
    // Typed just before the pane goes away: saved at once.
    fireEvent.change(box(), { target: { value: 'half a thought, finished' } });
    first.unmount();
    expect(JSON.parse(stored()!)).toMatchObject({ text: 'half a thought, finished' });

    mount();
    act(() => net.last().open());
    expect(box().value).toBe('half a thought, finished');
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(net.last().lastFrame()).toMatchObject({
      type: 'send',
      text: 'half a thought, finished',
    });
    expect(box().value).toBe('');
    expect(stored()).toBeNull();
    act(() => vi.advanceTimersByTime(DRAFT_SAVE_DELAY_MS));
    expect(stored()).toBeNull();
  });

  it('pages older history in front when the stream offers it', () => {
    mount();
    act(() => net.last().open());
    deliver({
      type: 'snapshot',
      seq: 9,
      events: [{ type: 'message.user', at: 9, text: 'newest' }],
      older: { cursor: 'before:9' },
    });
    // Reaching the top asks for the page before.
    fireEvent.scroll(screen.getByTestId('agent-feed'));
    expect(net.last().lastFrame()).toEqual({ type: 'history', cursor: 'before:9' });
    expect(screen.getByText('Loading older history…')).toBeTruthy();
    deliver({
      type: 'history',
      cursor: 'before:9',
      events: [{ type: 'message.user', at: 1, text: 'oldest' }],
    });
    expect(rowTexts()).toEqual(['user: oldest', 'user: newest']);
  });
});

describe('AgentPane under the appearance', () => {
  it('sets assistant text, the gap between chat paragraphs and the box spell checking as the root says', async () => {
    // The transcript's own style rules as the page has them (the test run leaves style sheets out).
    const style = document.createElement('style');
    style.textContent = readFileSync(
      new globalThis.URL('../../agent/feed.css', import.meta.url),
      'utf8',
    );
    document.head.append(style);
    const root = document.documentElement;
    try {
      mount();
      act(() => net.last().open());
      deliver({
        type: 'snapshot',
        seq: 2,
        events: [
          { type: 'message.user', at: 1, text: 'Draw it.\n\nPlease.' },
          {
            type: 'message.assistant',
            at: 2,
            blocks: [{ kind: 'text', text: '+--+\n|  |\n+--+\n\nA box.' }],
            message_id: 'm2',
          },
        ],
      });
      const feed = screen.getByTestId('agent-feed');
      const reply = feed.querySelector<HTMLElement>('[data-kind="assistant"]')!;
      const bubble = feed.querySelector<HTMLElement>('[data-kind="user"]')!;
      const box = screen.getByRole('textbox', { name: 'Message' });
      // The face the page gives text when no rule of ours picks one.
      const plain = getComputedStyle(feed).fontFamily;
      const look = () => ({
        replyFace: getComputedStyle(reply).fontFamily,
        bubbleFace: getComputedStyle(bubble).fontFamily,
        replyGap: getComputedStyle(reply.querySelector('.agent-md')!).gap,
        bubbleGap: getComputedStyle(bubble.querySelector('.agent-paragraphs')!).gap,
        spellCheck: box.getAttribute('spellcheck'),
      });
      const cases: [Partial<Appearance>, ReturnType<typeof look>][] = [
        [
          {},
          {
            replyFace: plain,
            bubbleFace: plain,
            replyGap: 'var(--space-md)',
            bubbleGap: 'var(--space-md)',
            spellCheck: 'false',
          },
        ],
        [
          { monoAssistant: true, paragraphSpacing: 'tight', spellCheck: true },
          {
            replyFace: 'var(--font-mono)',
            bubbleFace: plain,
            replyGap: 'var(--space-sm)',
            bubbleGap: 'var(--space-sm)',
            spellCheck: 'true',
          },
        ],
        [
          { paragraphSpacing: 'roomy' },
          {
            replyFace: plain,
            bubbleFace: plain,
            replyGap: 'var(--space-lg)',
            bubbleGap: 'var(--space-lg)',
            spellCheck: 'false',
          },
        ],
      ];
      for (const [choice, want] of cases) {
        // The box already on screen follows the root as it flips.
        await act(async () => {
          applyAppearance({ ...defaultAppearance, ...choice }, root);
        });
        expect(look()).toEqual(want);
      }
    } finally {
      style.remove();
      for (const name of root.getAttributeNames()) if (name !== 'lang') root.removeAttribute(name);
    }
  });
});
