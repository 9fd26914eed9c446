import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MIN_BACKOFF_MS } from '../core/reconnectingSocket';
import { streamSocketDeps } from '../core/streamSockets';
import { fakeNet, type FakeNet } from '../core/testkit';
import type { Pane } from '../core/types/machineState';
import { ScopesContext } from '../hooks/scopes';
import { PaneMachineContext } from '../hooks/useMachines';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { ContextMenuHost } from '../ui/kit/ContextMenu';
import { applyAppearance, defaultAppearance, type Appearance } from '../theme/appearance';
import {
  DEFAULT_TERMINAL_HOST,
  TerminalHostContext,
  type TerminalHost,
} from '../ui/sessionView/terminalHost';
import {
  AgentSession,
  NOT_SENT,
  RESTART_TITLE,
  TOO_LARGE,
  type AgentSessionProps,
} from './AgentSession';
import { ANSWER_WAITS } from './cards/heldAnswer';
import { DRAFT_SAVE_DELAY_MS } from './composer/useStoredDraft';
import { HELD_MESSAGE_LABEL } from './composer/Composer';
import { draftStorageKey, heldImages, resetDraftsForTests, writeDraftAttachments } from './drafts';
import { queuedStorageKey } from './queued';
import type { RestartOptions } from './restartOptions';
import { pendingFirstMessages } from './start/pendingMessages';
import { RESTART_ACCEPTED, RESTART_WAITING, resetCliRestartFeedbackForTests } from './cliRestart';

const BASE = 'ws://127.0.0.1:7401';
const PANE: Pane = {
  id: 'p_agent',
  kind: 'agent',
  title: 'claude',
  status: 'running',
  agent: { vendor: 'codex', turn: 'idle' },
};
const URL = `${BASE}/ws/panes/p_agent`;
const REF = { machineId: 'm1', paneId: 'p_agent' };
const STARTED = {
  type: 'session.started',
  at: 1,
  session_id: 's1',
  model: 'm',
  cwd: '/w',
  cli_version: '1',
  commands: [],
  warnings: [],
  capabilities: ['restart', 'steer'],
};

let net: FakeNet;
beforeEach(() => {
  vi.useFakeTimers();
  net = fakeNet();
  localStorage.clear();
  sessionStorage.clear();
  resetDraftsForTests();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

interface Restart {
  id: string;
  options: RestartOptions | undefined;
  resolve: () => void;
  reject: () => void;
}

function mount(over: Partial<AgentSessionProps> = {}, scopes?: string[]) {
  const restarts: Restart[] = [];
  const props: AgentSessionProps = {
    pane: PANE,
    wsBase: BASE,
    restartRequest: 0,
    onRestart: (id, options) =>
      new Promise<void>((resolve, reject) =>
        restarts.push({ id, options, resolve, reject: () => reject(new Error('refused')) }),
      ),
    offline: false,
    focused: false,
    title: 'claude',
    ...over,
  };
  const host: TerminalHost = { ...DEFAULT_TERMINAL_HOST, streams: streamSocketDeps(net.deps) };
  const hello = scopes === undefined ? null : { name: 'tarvod', protocol: 1, build: null, scopes };
  const tree = (next: Partial<AgentSessionProps>) => (
    <DialogStackProvider>
      <ContextMenuHost inspect={false}>
        <ScopesContext.Provider value={hello}>
          <PaneMachineContext.Provider value="m1">
            <TerminalHostContext.Provider value={host}>
              <AgentSession {...props} {...next} />
            </TerminalHostContext.Provider>
          </PaneMachineContext.Provider>
        </ScopesContext.Provider>
      </ContextMenuHost>
    </DialogStackProvider>
  );
  const view = render(tree({}));
  let current: Partial<AgentSessionProps> = {};
  return {
    restarts,
    rerender: (next: Partial<AgentSessionProps>) => {
      current = { ...current, ...next };
      view.rerender(tree(current));
    },
    unmount: () => view.unmount(),
  };
}

const deliver = (frame: unknown) => act(() => net.last().deliver(frame));
const connLine = () => screen.getByTestId('agent-conn');
const box = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
const enter = (extra: Partial<KeyboardEvent> = {}) =>
  fireEvent.keyDown(box(), { key: 'Enter', ...extra });
const sent = () =>
  net.sockets.flatMap((s) => s.frames().filter((f) => f.type === 'send' || f.type === 'steer'));
// Each drawn item as its kind and its words, without the times around them.
const rowTexts = () =>
  within(screen.getByTestId('agent-feed'))
    .getAllByRole('listitem')
    .map((li) => {
      const body = (li.querySelector('.agent-item-body') ?? li).cloneNode(true) as HTMLElement;
      for (const stamp of body.querySelectorAll('.agent-bubble-foot')) stamp.remove();
      return `${li.dataset.item ?? 'pending'}: ${body.textContent}`;
    });

describe('AgentSession: the stream', () => {
  it('draws the conversation as it arrives, and says when its stream is away', () => {
    mount({ pane: { ...PANE, agent: undefined } });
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
    deliver({
      type: 'history',
      cursor: 'before:9',
      events: [{ type: 'message.user', at: 1, text: 'oldest' }],
    });
    expect(rowTexts()).toEqual(['user: oldest', 'user: newest']);
  });

  it('without the agent scope shows the denial in place of the message box', () => {
    mount({}, ['view']);
    expect(screen.queryByRole('textbox', { name: 'Message' })).toBeNull();
    expect(screen.getByText('This device is not allowed to drive agent panes.')).toBeTruthy();
  });
});

describe('AgentSession: sending and steering', () => {
  it('sends on Enter, steers a running turn when the session can, and queues with Alt+Enter', () => {
    const t = mount();
    act(() => net.last().open());
    deliver({ type: 'snapshot', seq: 1, events: [STARTED] });
    type('look at src');
    enter();
    expect(net.last().lastFrame()).toMatchObject({ type: 'send', text: 'look at src' });
    expect(box().value).toBe('');

    t.rerender({ pane: { ...PANE, agent: { vendor: 'codex', turn: 'running' } } });
    type('and the tests');
    enter();
    expect(net.last().lastFrame()).toMatchObject({ type: 'steer', text: 'and the tests' });
    expect(rowTexts().at(-1)).toBe('pending: and the testsSteering…');
    type('next turn');
    enter({ altKey: true });
    expect(net.last().lastFrame()).toMatchObject({ type: 'send', text: 'next turn' });
  });

  it('keeps the draft when the images would make the frame too large', () => {
    mount();
    act(() => net.last().open());
    // Two pictures of 600 KB of base64 each: together above the 1 MiB frame limit.
    const data = 'A'.repeat(600_000);
    writeDraftAttachments(
      REF,
      heldImages([
        { media_type: 'image/png', data },
        { media_type: 'image/png', data },
      ]),
    );
    type('two screenshots');
    const before = sent().length;
    enter();
    expect(sent()).toHaveLength(before);
    expect(screen.getByRole('alert').textContent).toContain(TOO_LARGE);
    expect(box().value).toBe('two screenshots');
    expect(screen.getAllByRole('button', { name: /^Remove image/ })).toHaveLength(2);
  });

  it('holds one message while the machine is away, refuses a second, and sends the held one once when both are back', () => {
    const t = mount();
    act(() => net.last().open());
    t.rerender({ offline: true });
    type('first');
    fireEvent.click(screen.getByRole('button', { name: 'Queue message' }));
    expect(box().value).toBe('');
    expect(screen.getByRole('button', { name: 'Edit the queued message' }).textContent).toBe(
      HELD_MESSAGE_LABEL,
    );
    expect(JSON.parse(sessionStorage.getItem(queuedStorageKey(REF))!)).toMatchObject({
      text: 'first',
    });
    // A second message would replace the first, which has already left the box.
    type('second');
    enter();
    expect(box().value).toBe('second');
    expect(screen.getByRole('alert').textContent).toContain(NOT_SENT);
    expect(sent()).toEqual([]);

    // A switch away and back keeps the held message.
    t.unmount();
    const again = mount({ offline: true });
    expect(screen.getByRole('button', { name: 'Edit the queued message' })).toBeTruthy();
    act(() => net.last().open());
    expect(sent()).toEqual([]); // the stream is back, the machine not yet
    again.rerender({ offline: false });
    expect(sent()).toMatchObject([{ type: 'send', text: 'first' }]);
    expect(screen.queryByRole('button', { name: 'Edit the queued message' })).toBeNull();
    expect(sessionStorage.getItem(queuedStorageKey(REF))).toBeNull();
    again.rerender({ offline: false, title: 'renamed' });
    expect(sent()).toHaveLength(1);
  });

  it('hands the held message back to the box for editing', () => {
    mount({ offline: true });
    type('draft one');
    enter();
    fireEvent.click(screen.getByRole('button', { name: 'Edit the queued message' }));
    expect(box().value).toBe('draft one');
    expect(sessionStorage.getItem(queuedStorageKey(REF))).toBeNull();
  });

  it('sends the first message of a new session once, and forgets it only after its frame left', () => {
    const told = vi.fn();
    const t = mount({ initialMessage: 'start here', onInitialMessageSent: told });
    expect(told).not.toHaveBeenCalled();
    act(() => net.last().open());
    expect(sent()).toMatchObject([{ type: 'send', text: 'start here' }]);
    expect(told).toHaveBeenCalledTimes(1);
    act(() => net.last().drop());
    act(() => vi.advanceTimersByTime(MIN_BACKOFF_MS));
    act(() => net.last().open());
    t.rerender({ title: 'again' });
    expect(sent()).toHaveLength(1);
  });

  it("sends the first message held for the pane's tab once, and only this machine's", () => {
    pendingFirstMessages.set('m2', 't1', 'for the other machine');
    pendingFirstMessages.set('m1', 't1', 'begin');
    const first = mount({ tabId: 't1', offline: true });
    act(() => net.last().open());
    expect(sent()).toHaveLength(0);
    first.rerender({ offline: false });
    expect(sent()).toMatchObject([{ type: 'send', text: 'begin' }]);
    expect(pendingFirstMessages.get('m1', 't1')).toBeUndefined();
    expect(pendingFirstMessages.get('m2', 't1')).toBe('for the other machine');
    first.unmount();
    mount({ tabId: 't1' });
    act(() => net.last().open());
    expect(sent()).toHaveLength(1);
    pendingFirstMessages.remove('m2', 't1');
  });

  it("keeps what was typed as the pane's draft across a remount, and a sent message clears it", () => {
    const stored = () => localStorage.getItem(draftStorageKey(REF));
    const first = mount();
    act(() => net.last().open());
    type('half a thought');
    expect(stored()).toBeNull();
    act(() => vi.advanceTimersByTime(DRAFT_SAVE_DELAY_MS));
    expect(JSON.parse(stored()!)).toMatchObject({ text: 'half a thought' });
    // Typed just before the pane goes away: saved at once.
    type('half a thought, finished');
    first.unmount();
    expect(JSON.parse(stored()!)).toMatchObject({ text: 'half a thought, finished' });

    mount();
    act(() => net.last().open());
    expect(box().value).toBe('half a thought, finished');
    enter();
    expect(net.last().lastFrame()).toMatchObject({
      type: 'send',
      text: 'half a thought, finished',
    });
    expect(box().value).toBe('');
    expect(stored()).toBeNull();
  });
});

describe('AgentSession: a card answered while the stream is away', () => {
  const ASK = {
    type: 'permission.requested',
    at: 2,
    request_id: 'perm-1',
    tool: 'Bash',
    summary: 'make clean',
  };
  const answers = () =>
    net.sockets.flatMap((s) => s.frames().filter((f) => f.type === 'permission'));
  const ALLOW = { type: 'permission', request_id: 'perm-1', behavior: 'allow', always: false };
  const card = () => screen.getByRole('group', { name: 'Bash wants to run' });

  it('holds the answer through a redial of the pane stream and sends it once when the stream is back', () => {
    mount();
    act(() => net.last().open());
    deliver({ type: 'snapshot', seq: 1, events: [STARTED, ASK] });
    act(() => net.last().drop());
    fireEvent.click(within(card()).getByRole('button', { name: 'Allow' }));
    expect(within(card()).getByRole('status').textContent).toBe(ANSWER_WAITS);
    fireEvent.keyDown(card(), { key: 'Enter' });
    expect(answers()).toEqual([]);

    act(() => vi.advanceTimersByTime(MIN_BACKOFF_MS));
    act(() => net.last().open());
    expect(net.last().url).toBe(`${URL}?since=1`);
    expect(net.last().frames()).toEqual([
      { type: 'hello', client_features: ['question_secret'] },
      ALLOW,
    ]);
    expect(within(card()).queryByRole('status')).toBeNull();
    fireEvent.click(within(card()).getByRole('button', { name: 'Deny' }));
    deliver({ type: 'event', seq: 2, event: { type: 'turn.started', at: 3, turn: 1 } });
    expect(answers()).toEqual([ALLOW]);
  });

  /** Allows while the machine is away, then brings it back: a new stream, not yet caught up. */
  function allowWhileMachineAway() {
    const t = mount();
    act(() => net.last().open());
    deliver({ type: 'snapshot', seq: 1, events: [STARTED, ASK] });
    t.rerender({ offline: true, wsBase: null });
    fireEvent.click(within(card()).getByRole('button', { name: 'Allow' }));
    expect(within(card()).getByRole('status').textContent).toBe(ANSWER_WAITS);
    t.rerender({ offline: false, wsBase: BASE });
    act(() => net.last().open());
    return t;
  }

  it('waits for the snapshot of a stream built again after the machine was away, and then sends once', () => {
    const t = allowWhileMachineAway();
    expect(answers()).toEqual([]); // nothing the new connection has said yet
    deliver({ type: 'snapshot', seq: 1, events: [STARTED, ASK] });
    expect(answers()).toEqual([ALLOW]);
    // The card drawn again from the snapshot takes no second answer.
    fireEvent.click(within(card()).getByRole('button', { name: 'Deny' }));
    t.rerender({ title: 'renamed' });
    expect(answers()).toEqual([ALLOW]);
  });

  it('lets the held answer go when the request went meanwhile', () => {
    allowWhileMachineAway();
    const resolved = {
      type: 'permission.resolved',
      at: 3,
      request_id: 'perm-1',
      behavior: 'deny',
      by: 'timeout',
    };
    deliver({ type: 'snapshot', seq: 2, events: [STARTED, ASK, resolved] });
    // A later request that reuses the id (a restarted daemon) is another card.
    deliver({ type: 'event', seq: 3, event: { ...ASK, at: 9 } });
    expect(within(card()).queryByRole('status')).toBeNull();
    expect(answers()).toEqual([]);
  });
});

describe('AgentSession: restarts', () => {
  it('asks before restarting a running pane, starts one restart for many presses, and an acknowledged restart opens a fresh stream', async () => {
    const t = mount();
    act(() => net.last().open());
    deliver({ type: 'event', seq: 3, event: { type: 'turn.started', at: 1, turn: 1 } });
    t.rerender({ restartRequest: 1 });
    t.rerender({ restartRequest: 2 }); // while the question is open: still one restart
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByRole('dialog').textContent).toContain(RESTART_TITLE);
    expect(t.restarts).toHaveLength(0);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Restart' }));
    t.rerender({ restartRequest: 3 }); // while the restart is in flight
    expect(t.restarts.map((r) => [r.id, r.options])).toEqual([['p_agent', { force: true }]]);

    const before = net.last();
    await act(async () => t.restarts[0]!.resolve());
    expect(before.closedByClient).toBe(true);
    expect(net.last().url).toBe(URL); // the fresh process starts over: no "since"

    t.rerender({ restartRequest: 4 });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    t.rerender({ restartRequest: 5 });
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Restart' }));
    const current = net.last();
    await act(async () => t.restarts[1]!.reject());
    expect(net.last()).toBe(current);
    expect(current.closedByClient).toBe(false);
  });

  it('closes the question when the pane exits meanwhile and shows the exit banner', () => {
    const t = mount();
    act(() => net.last().open());
    t.rerender({ restartRequest: 1 });
    expect(screen.getByRole('dialog')).toBeTruthy();
    deliver({ type: 'exit', code: 3 });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTestId('exit-banner').textContent).toContain(
      'Session exited with code 3. A message resumes it.',
    );
    // The guard was released: the banner restarts at once, unforced.
    fireEvent.click(screen.getByRole('button', { name: 'Restart exited session' }));
    expect(t.restarts.map((r) => r.options)).toEqual([undefined]);
  });

  it('hides the exit banner the moment a restart is acknowledged, and brings it back when the new stream falls away before the process speaks', async () => {
    const exited: Pane = { ...PANE, status: 'exited' };
    const t = mount({ pane: exited });
    act(() => net.last().open());
    fireEvent.click(screen.getByRole('button', { name: 'Restart exited session' }));
    expect(screen.getByRole('button', { name: 'Restart exited session' })).toHaveProperty(
      'disabled',
      true,
    );
    await act(async () => t.restarts[0]!.resolve());
    expect(screen.queryByTestId('exit-banner')).toBeNull();
    act(() => net.last().drop());
    expect(screen.getByTestId('exit-banner')).toBeTruthy();
  });

  it('restarts from the CLI pill only when the session is free, and keeps its note until the session reports another CLI', async () => {
    resetCliRestartFeedbackForTests();
    const claude: Pane = { ...PANE, agent: { vendor: 'claude', turn: 'idle' } };
    const cli = { cliLatest: { claude: { version: '2.2.0' } }, cliInstalled: { claude: '2.2.0' } };
    const t = mount({ pane: claude, ...cli });
    act(() => net.last().open());
    const started = (version: string) =>
      deliver({ type: 'snapshot', seq: 1, events: [{ ...STARTED, cli_version: version }] });
    started('2.1.0');
    const pill = () => screen.getByTestId('cli-update-pill');
    deliver({ type: 'event', seq: 2, event: { type: 'turn.started', at: 2, turn: 1 } });
    t.rerender({ pane: { ...claude, agent: { vendor: 'claude', turn: 'running' } } });
    expect(pill().textContent).toContain(
      'claude is busy. Wait until it is idle before restarting.',
    );
    t.rerender({ pane: claude });
    fireEvent.click(within(pill()).getByRole('button', { name: 'Restart session' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Restart' }));
    expect(t.restarts.map((r) => r.options)).toEqual([{ force: true }]);
    expect(pill().textContent).toContain(RESTART_WAITING);
    await act(async () => t.restarts[0]!.resolve());
    act(() => net.last().open());
    started('2.1.0');
    // Acknowledged is not done: the pill waits for the new version, and offers no second restart.
    expect(pill().textContent).toContain(RESTART_ACCEPTED);
    expect(within(pill()).queryByRole('button', { name: 'Restart session' })).toBeNull();
    started('2.2.0');
    expect(screen.queryByTestId('cli-update-pill')).toBeNull();
  });

  it.each([
    [{ ...PANE, status: 'exited', parked: true }, 'Session parked.', 'Resume parked session'],
    [
      { ...PANE, status: 'exited', parked: true, settled: true },
      'Session parked.',
      'Resume parked session and unsettle it',
    ],
    [
      { ...PANE, status: 'exited' },
      'Session exited. A message resumes it.',
      'Restart exited session',
    ],
  ] as [Pane, string, string][])('names the way back for %#', (pane, text, button) => {
    mount({ pane });
    expect(screen.getByTestId('exit-banner').textContent).toContain(text);
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
  });
});

describe('AgentSession: the cold cache and the feed menu', () => {
  const CLAUDE: Pane = { ...PANE, agent: { vendor: 'claude', turn: 'idle' } };
  const coldSnapshot = () => ({
    type: 'snapshot',
    seq: 3,
    events: [
      { ...STARTED, session_id: 's1' },
      { type: 'turn.started', at: 2, turn: 1 },
      {
        type: 'usage',
        at: 3,
        context_used: 52_000,
        cache_expires_at: Math.floor(Date.now() / 1000) - 600,
        cache_source: 'statusline',
      },
    ],
  });

  it('asks before a send into a cold cache, mutes the question for the session, and asks again for a new one', () => {
    const t = mount({ pane: CLAUDE });
    act(() => net.last().open());
    deliver(coldSnapshot());
    type('still there?');
    enter();
    expect(sent()).toHaveLength(0);
    expect(screen.getByRole('alert').textContent).toContain(
      'The prompt cache for this session expired 10 min ago.',
    );
    fireEvent.click(screen.getByRole('button', { name: "Don't warn again for this session" }));
    expect(sent()).toMatchObject([{ type: 'send', text: 'still there?' }]);
    type('and again');
    enter();
    expect(sent()).toHaveLength(2);
    // The tree names a new session: its cache is asked about afresh.
    t.rerender({ pane: { ...CLAUDE, agent: { ...CLAUDE.agent!, session_id: 's2' } } });
    type('a new session');
    enter();
    expect(sent()).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Send anyway' })).toBeTruthy();
  });

  it('never asks on a Codex session, whose cache it cannot read', () => {
    mount();
    act(() => net.last().open());
    deliver(coldSnapshot());
    type('go on');
    enter();
    expect(sent()).toMatchObject([{ type: 'send', text: 'go on' }]);
  });

  it('opens the session actions on a right click in the feed: Stop interrupts a running turn, Restart asks first', () => {
    const t = mount({ pane: { ...CLAUDE, agent: { vendor: 'claude', turn: 'running' } } });
    act(() => net.last().open());
    deliver({ type: 'snapshot', seq: 1, events: [STARTED] });
    const openMenu = () => {
      fireEvent.contextMenu(screen.getByTestId('agent-pane-feed'), { clientX: 20, clientY: 20 });
      return screen.getByRole('menu', { name: 'Session actions' });
    };
    const menu = openMenu();
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((i) => i.textContent),
    ).toEqual([
      'Copy',
      'Quote',
      'Export transcript as Markdown',
      'Export transcript as JSON',
      'Restart session',
      'Stop',
    ]);
    expect(within(menu).getByRole('menuitem', { name: 'Copy' }).getAttribute('aria-disabled')).toBe(
      'true',
    );
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Stop' }));
    expect(net.last().lastFrame()).toMatchObject({ type: 'interrupt' });

    fireEvent.click(within(openMenu()).getByRole('menuitem', { name: 'Restart session' }));
    expect(screen.getByRole('dialog').textContent).toContain(RESTART_TITLE);
    expect(t.restarts).toHaveLength(0);
  });
});

describe('AgentSession: a fresh conversation from the latest message', () => {
  it('opens the review with the newest message, and restarts with what was reviewed', async () => {
    const t = mount({
      pane: { ...PANE, status: 'exited', agent: { vendor: 'claude', turn: 'idle' } },
    });
    act(() => net.last().open());
    deliver({
      type: 'snapshot',
      seq: 3,
      events: [
        { ...STARTED, capabilities: ['restart', 'fresh_restart'] },
        { type: 'message.user', at: 2, text: 'Fix the build', origin: 'person' },
        { type: 'message.assistant', at: 3, blocks: [{ kind: 'text', text: 'On it.' }] },
      ],
    });
    fireEvent.contextMenu(screen.getByTestId('agent-pane-feed'), { clientX: 20, clientY: 20 });
    const menu = screen.getByRole('menu', { name: 'Session actions' });
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Restart from latest message' }));
    const dialog = screen.getByRole('dialog', { name: 'Restart from latest message?' });
    // An exited CLI has no turn to end.
    expect(dialog.textContent).not.toContain('The current turn ends.');
    const field = within(dialog).getByRole('textbox', { name: 'First message' });
    expect((field as HTMLTextAreaElement).value).toBe('Fix the build');
    fireEvent.change(field, { target: { value: 'Fix the build, then run the tests' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Start new conversation' }));
    expect(t.restarts.map((r) => r.options)).toEqual([
      { fresh: { session_id: 's1', text: 'Fix the build, then run the tests' } },
    ]);
    await act(async () => t.restarts[0]!.resolve());
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('AgentSession: rewind and fork', () => {
  it.each([
    [
      ['restart', 'rewind'],
      'Rewind to before this message',
      'Rewind to before this message?',
      'Rewind',
    ],
    [['restart', 'fork'], 'Fork this conversation', 'Fork this conversation?', 'Fork'],
  ])(
    'with %j asks first, then restarts unforced to the message',
    async (capabilities, action, title, confirm) => {
      const t = mount();
      act(() => net.last().open());
      deliver({
        type: 'snapshot',
        seq: 2,
        events: [
          { ...STARTED, capabilities },
          { type: 'message.user', at: 2, text: 'go back here', message_id: 'u1' },
        ],
      });
      fireEvent.click(screen.getByRole('button', { name: action }));
      const dialog = screen.getByRole('dialog');
      expect(dialog.textContent).toContain(title);
      expect(dialog.textContent).toContain('The current turn ends.');
      // A second press while asked starts nothing more.
      fireEvent.click(screen.getByRole('button', { name: action }));
      expect(screen.getAllByRole('dialog')).toHaveLength(1);
      fireEvent.click(within(dialog).getByRole('button', { name: confirm }));
      expect(t.restarts.map((r) => r.options)).toEqual([{ rewindTo: 'u1' }]);
      await act(async () => t.restarts[0]!.resolve());
      expect(screen.queryByRole('dialog')).toBeNull();
    },
  );

  it('offers neither without the capability', () => {
    mount();
    act(() => net.last().open());
    deliver({
      type: 'snapshot',
      seq: 2,
      events: [STARTED, { type: 'message.user', at: 2, text: 'stays', message_id: 'u1' }],
    });
    expect(screen.queryByRole('button', { name: /Rewind|Fork/ })).toBeNull();
  });
});

describe('AgentSession under the appearance', () => {
  it('sets assistant text, the gap between chat paragraphs and the box spell checking as the root says', async () => {
    // The transcript's own style rules as the page has them (the test run leaves style sheets out).
    const style = document.createElement('style');
    style.textContent = readFileSync(new globalThis.URL('./feed.css', import.meta.url), 'utf8');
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
      // The face the page gives text when no rule of ours picks one.
      const plain = getComputedStyle(feed).fontFamily;
      const look = () => ({
        replyFace: getComputedStyle(reply).fontFamily,
        bubbleFace: getComputedStyle(bubble).fontFamily,
        replyGap: getComputedStyle(reply.querySelector('.agent-md')!).gap,
        bubbleGap: getComputedStyle(bubble.querySelector('.agent-paragraphs')!).gap,
        spellCheck: box().getAttribute('spellcheck'),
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
