import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LinkDispatchContext } from '../hooks/useDispatchLink';
import { defaultLinkDeps, type LinkDispatchDeps } from '../platform/links';
import {
  Feed,
  FeedErrorBoundary,
  GroupKeys,
  ItemPlacer,
  PlainBlocks,
  UnitList,
  RENDER_FAILED,
  KeptItems,
  placeItems,
  type Placed,
} from './Feed';
import { emptyFeed, type FeedState, type ToolRowData } from './feedState';
import type { FeedItem } from './feedItems';
import { SESSION_WEIGHTS, answered, asked, called, ev, eventRun, said } from './feedTestkit';
import { applyEvent, reduceEvents } from './reducer';
import { seeded } from '../core/testkit';
import { CONVERSATION_END, EARLIER_HEADER } from './earlierSections';
import { RewindContext } from './rewind';

afterEach(cleanup);

const T = Date.UTC(2026, 11, 16, 9, 0, 0);

function draw(feed: FeedState, options: { quiet?: boolean; deps?: LinkDispatchDeps } = {}) {
  return render(
    <LinkDispatchContext.Provider value={options.deps ?? defaultLinkDeps}>
      <Feed feed={feed} quiet={options.quiet ?? false} />
    </LinkDispatchContext.Provider>,
  );
}

const items = () =>
  within(screen.getByRole('log', { name: 'Agent feed' })).getAllByRole('listitem');

describe('Feed', () => {
  it('folds a run of calls into one group with its verb line and the worst outcome', () => {
    const feed = reduceEvents([
      asked(T, 'look around'),
      called(T + 1000, 'c1', 'Read', { summary: 'README.md', input: { file_path: 'README.md' } }),
      answered(T + 2000, 'c1'),
      called(T + 3000, 'c2', 'Bash', { summary: 'cat NOTES.md' }),
      answered(T + 4000, 'c2', { ok: false, output: 'cat: NOTES.md: No such file' }),
      called(T + 5000, 'c3', 'Screenshot'),
      said(T + 6000, 'Done.'),
    ]);
    draw(feed);
    expect(items().map((li) => li.dataset.item)).toEqual(['user', 'steps', 'assistant']);
    const group = items()[1]!;
    const head = within(group).getAllByRole('button')[0]!;
    expect(head.getAttribute('aria-expanded')).toBe('true');
    expect(head.textContent).toContain('3 steps');
    expect(head.textContent).toContain('Read · Bash · Screenshot');
    // A failure outranks a step still running.
    expect(within(head).getByRole('img', { name: 'failed' })).toBeTruthy();
    // The step log: one line per call, carrying its row for the history anchor.
    const lines = group.querySelectorAll('[data-history-row]');
    expect([...lines].map((l) => l.getAttribute('data-state'))).toEqual([
      'ok',
      'failed',
      'running',
    ]);
    expect(lines[0]!.textContent).toContain('README.md');

    fireEvent.click(within(lines[1] as HTMLElement).getByRole('button'));
    expect(group.textContent).toContain('cat: NOTES.md: No such file');
    fireEvent.click(head);
    expect(group.querySelectorAll('[data-history-row]')).toHaveLength(0);
  });

  it('draws a finished reply as Markdown with copyable code, and a streaming one as paragraphs with a caret', () => {
    const reply = 'Here:\n\n```js\nconst a = 1;\n```\n\n| A | B |\n| --- | --- |\n| 1 | 2 |';
    const done = reduceEvents([said(T, reply, { message_id: 'm1' })]);
    const { container, unmount } = draw(done);
    expect(container.querySelector('pre code')?.textContent).toBe('const a = 1;');
    expect(screen.getByRole('button', { name: 'Copy code' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Copy agent message' })).toBeTruthy();
    expect([...container.querySelectorAll('td')].map((td) => td.textContent)).toEqual(['1', '2']);
    expect(container.querySelector('.agent-caret')).toBeNull();
    unmount();

    const streaming = reduceEvents([said(T, reply.slice(0, 30), { streaming: true })]);
    const live = draw(streaming);
    // Never parsed while it grows: the fence is text, and the caret follows the last paragraph.
    expect(live.container.querySelector('pre')).toBeNull();
    expect(live.container.querySelectorAll('.agent-paragraph')).toHaveLength(2);
    expect(live.container.querySelector('.agent-paragraph:last-child .agent-caret')).not.toBeNull();
    expect(screen.queryByRole('button', { name: 'Copy agent message' })).toBeNull();
  });

  it('keeps markup as text and opens only allowed links, through the dispatcher', () => {
    const dispatch = vi.fn(() => true);
    const deps: LinkDispatchDeps = { ...defaultLinkDeps, openExternal: dispatch };
    const feed = reduceEvents([
      asked(T, '<img src=x onerror="window.hit=1">'),
      said(
        T + 1,
        'See [this](javascript:alert(1)) and <script>x()</script> or https://example.com/docs.',
        {
          message_id: 'm2',
        },
      ),
    ]);
    const { container } = draw(feed, { deps });
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('script')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="window.hit=1">');
    const links = [...container.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://example.com/docs']);
    expect(container.textContent).toContain('[this](javascript:alert(1))');
    fireEvent.click(links[0]!);
    expect(dispatch).toHaveBeenCalledWith('https://example.com/docs');
  });

  it('in the quiet view puts the steps behind one group per message, opening to show them', () => {
    const feed = reduceEvents([
      asked(T, 'go'),
      said(T + 1, 'First look.'),
      called(T + 2, 'c1', 'Read'),
      answered(T + 3, 'c1'),
      said(T + 4, 'All done.'),
    ]);
    draw(feed, { quiet: true });
    expect(items().map((li) => li.dataset.item)).toEqual(['user', 'hidden', 'assistant']);
    const hidden = items()[1]!;
    const head = within(hidden).getByRole('button');
    expect(head.textContent).toContain('1 earlier reply, 1 step');
    fireEvent.click(head);
    expect(hidden.textContent).toContain('First look.');
    fireEvent.click(within(hidden).getByRole('button', { name: /^1 step/ }));
    expect(hidden.querySelectorAll('[data-history-row]')).toHaveLength(1);
  });

  it('replaces an item that cannot draw with a static row, leaving the rest', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    function Broken(): never {
      throw new Error('bad row');
    }
    render(
      <ul>
        <li>
          <FeedErrorBoundary>
            <Broken />
          </FeedErrorBoundary>
        </li>
        <li>fine</li>
      </ul>,
    );
    expect(screen.getByText(RENDER_FAILED)).toBeTruthy();
    expect(screen.getByText('fine')).toBeTruthy();
    error.mockRestore();
  });
});

const started = (at: number, turn: number) => ev({ type: 'turn.started', at, turn });
const finished = (at: number, turn: number, extra: Record<string, unknown> = {}) =>
  ev({ type: 'turn.finished', at, turn, stop_reason: 'end_turn', ...extra });
const newConversation = (at: number, message: string) =>
  ev({ type: 'session.error', at, message, fatal: false, reason: 'new_conversation' });

describe('Feed: earlier conversations', () => {
  const conversation = () =>
    reduceEvents([
      started(T, 1),
      asked(T, 'first try', { message_id: 'u1' }),
      said(T + 1000, 'old answer'),
      finished(T + 2000, 1),
      newConversation(T + 3000, 'Restarted from an earlier message.'),
      started(T + 4000, 2),
      asked(T + 4000, 'second try', { message_id: 'u2' }),
      said(T + 5000, 'new answer'),
      finished(T + 6000, 2),
    ]);

  it('puts the rows before a closing note in a section that hides, read-only, above the mark', () => {
    const rewinds: string[] = [];
    render(
      <RewindContext.Provider value={{ kind: 'rewind', onRewind: (id) => rewinds.push(id) }}>
        <Feed feed={conversation()} />
      </RewindContext.Provider>,
    );
    const section = screen.getByRole('group', { name: 'Earlier conversation' });
    expect(section.textContent).toContain('old answer');
    expect(section.textContent).not.toContain('new answer');
    expect(screen.getByText(EARLIER_HEADER)).toBeTruthy();
    const mark = screen.getByRole('note');
    expect(mark.textContent).toBe(`${CONVERSATION_END}Restarted from an earlier message.`);
    // Only the current conversation's message can be rewound to.
    expect(
      within(section).queryByRole('button', { name: 'Rewind to before this message' }),
    ).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Rewind to before this message' }));
    expect(rewinds).toEqual(['u2']);

    fireEvent.click(screen.getByRole('button', { name: 'Hide earlier conversation' }));
    expect(screen.queryByRole('group', { name: 'Earlier conversation' })).toBeNull();
    expect(screen.getByRole('note')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Show earlier conversation' }));
    expect(screen.getByRole('group', { name: 'Earlier conversation' }).textContent).toContain(
      'old answer',
    );
  });

  it('forgets what was hidden when the feed is replaced, and keeps it across new rows', () => {
    const feed = conversation();
    const view = render(<Feed feed={feed} />);
    fireEvent.click(screen.getByRole('button', { name: 'Hide earlier conversation' }));
    view.rerender(<Feed feed={reduceEvents([said(T + 7000, 'more')], feed)} />);
    expect(screen.queryByRole('group', { name: 'Earlier conversation' })).toBeNull();
    view.rerender(<Feed feed={{ ...feed, historyLifetime: {} }} />);
    expect(screen.getByRole('group', { name: 'Earlier conversation' })).toBeTruthy();
  });
});

describe('Feed: turn durations', () => {
  const chips = () =>
    [...document.querySelectorAll('li[data-feed-id]')].flatMap((li) => {
      const chip = li.querySelector('.agent-turn-chip');
      return chip === null
        ? []
        : [
            [
              li.getAttribute('data-item'),
              chip.getAttribute('aria-label'),
              chip.getAttribute('title'),
            ],
          ];
    });

  it.each([
    {
      name: 'a quick turn on its last item, a stop note not stealing it',
      events: [
        started(T, 1),
        asked(T, 'go'),
        called(T + 1000, 'c1'),
        answered(T + 2000, 'c1'),
        said(T + 3000, 'done'),
        finished(T + 4000, 1, { first_output_ms: 1000, interrupted_by: 'user' }),
      ],
      want: [['assistant', 'took 4s', 'Turn 1 took 4s, first reply after 1s']],
    },
    {
      name: 'a slow first reply',
      events: [
        started(T, 1),
        asked(T, 'go'),
        said(T + 75_000, 'at last'),
        finished(T + 80_000, 1, { first_output_ms: 75_000 }),
      ],
      want: [
        [
          'assistant',
          'Slow first reply: 1m 15s, took 1m 20s',
          'Turn 1 took 1m 20s, first reply after 1m 15s',
        ],
      ],
    },
    {
      name: 'no chip for a turn still running, nor for an earlier conversation',
      events: [
        started(T, 1),
        asked(T, 'old'),
        said(T + 1000, 'old answer'),
        finished(T + 2000, 1),
        newConversation(T + 3000, ''),
        started(T + 4000, 2),
        asked(T + 4000, 'new'),
        said(T + 5000, 'working', { streaming: true }),
      ],
      want: [],
    },
  ])('$name', ({ events, want }) => {
    draw(reduceEvents(events));
    expect(chips()).toEqual(want);
  });

  it('marks a slow first reply with the word under the total', () => {
    draw(
      reduceEvents([
        started(T, 1),
        asked(T, 'go'),
        said(T + 75_000, 'at last'),
        finished(T + 80_000, 1, { first_output_ms: 75_000 }),
      ]),
    );
    const chip = document.querySelector('.agent-turn-chip')!;
    expect(chip.getAttribute('data-slow')).toBe('true');
    expect(chip.textContent).toBe('1m 20sslow');
  });
});

describe('Feed: the silent-CLI hint', () => {
  const silent = (at: number) =>
    ev({
      type: 'session.error',
      at,
      message: 'The CLI wrote nothing.',
      fatal: false,
      reason: 'cli_silent',
    });

  it('puts the setup and restart actions on the newest silent error only, until the session speaks', async () => {
    let fail = true;
    const setups: number[] = [];
    const restarts: number[] = [];
    const onFinishSetup = () => {
      setups.push(1);
      return fail ? Promise.reject(new Error('no terminal here')) : Promise.resolve();
    };
    const feed = reduceEvents([
      asked(T, 'hi'),
      silent(T + 1000),
      asked(T + 2000, 'again'),
      silent(T + 3000),
    ]);
    const view = render(
      <Feed feed={feed} onFinishSetup={onFinishSetup} onRestart={() => restarts.push(1)} />,
    );
    const setup = screen.getAllByRole('button', { name: 'Finish setup in a terminal' });
    expect(setup).toHaveLength(1);
    expect(setup[0]!.closest('li')).toBe(items().at(-1));
    fireEvent.click(setup[0]!);
    expect(setup[0]).toHaveProperty('disabled', true);
    expect(await screen.findByText('Could not open a terminal: no terminal here')).toBeTruthy();
    expect(setup[0]).toHaveProperty('disabled', false);
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Restart session' }));
    expect([setups.length, restarts.length]).toEqual([1, 1]);

    view.rerender(
      <Feed
        feed={reduceEvents([said(T + 4000, 'I am here')], feed)}
        onFinishSetup={onFinishSetup}
        onRestart={() => restarts.push(1)}
      />,
    );
    expect(screen.queryByRole('button', { name: 'Finish setup in a terminal' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Restart session' })).toBeNull();
  });

  it('offers nothing when the pane offers neither action', () => {
    draw(reduceEvents([asked(T, 'hi'), silent(T + 1000)]));
    expect(screen.getByText('The CLI wrote nothing.')).toBeTruthy();
    expect(screen.queryAllByRole('button', { name: /Finish setup|Restart session/ })).toEqual([]);
  });
});

describe('GroupKeys', () => {
  const tool = (id: string): ToolRowData => ({
    kind: 'tool',
    id,
    at: 1,
    callId: id,
    name: 'Bash',
    summary: '',
    input: {},
    done: true,
    ok: true,
  });

  it('keeps a group id across a prepend that adds steps before it, and starts afresh on a new feed', () => {
    const keys = new GroupKeys();
    const life = {};
    const ids = (items: FeedItem[]) => items.map((item) => item.kind === 'steps' && item.id);
    const [first] = ids(keys.fold(life, 0, [tool('r5'), tool('r6')]));
    // A page prepended steps in front of the same group: its id stays.
    expect(ids(keys.fold(life, 1, [tool('r1'), tool('r5'), tool('r6')]))).toEqual([first]);
    // A replaced feed (new lifetime) gives new ids even for rows of the same ids.
    const [fresh] = ids(keys.fold({}, 0, [tool('r5'), tool('r6')]));
    expect(fresh).not.toBe(first);
    expect(fresh).toBe('r5:group:1');
  });
});

describe('KeptItems', () => {
  const rowsOf = (item: Placed) => (item.kind === 'row' ? [item.row] : item.rows);

  it('gives back the last object of every item that draws as before, and the fresh one otherwise', () => {
    for (const quiet of [false, true]) {
      for (let seed = 1; seed <= 6; seed++) {
        const keys = new GroupKeys();
        const keeper = new KeptItems();
        let feed = emptyFeed();
        let last = new Map<string, Placed>();
        let kept = 0;
        for (const event of eventRun(seeded(seed), 400, SESSION_WEIGHTS)) {
          feed = applyEvent(feed, event);
          const place = () =>
            placeItems(feed.rows, quiet, feed.turn !== 'idle', keys, feed.historyLifetime, 0);
          const fresh = place();
          const items = keeper.keep(place());
          // Never a stale item: the kept list reads as the fresh one.
          expect(items).toEqual(fresh);
          for (const item of items) {
            const was = last.get(item.key);
            const same =
              was !== undefined &&
              was.kind === item.kind &&
              was.at === item.at &&
              rowsOf(was).length === rowsOf(item).length &&
              rowsOf(was).every((row, i) => row === rowsOf(item)[i]) &&
              (item.kind !== 'row' || (was.kind === 'row' && was.next === item.next));
            expect(item === was).toBe(same);
            if (same) kept += 1;
          }
          last = new Map(items.map((item) => [item.key, item]));
        }
        // Most items outlive the event after them.
        expect(kept).toBeGreaterThan(1000);
      }
    }
  });
});

describe('ItemPlacer', () => {
  it('places every event as a fresh placing does, keeping the items before the end as they were', () => {
    for (let seed = 1; seed <= 6; seed++) {
      const placer = new ItemPlacer();
      const keys = new GroupKeys();
      let feed = emptyFeed();
      let revision = 0;
      let last: Placed[] = [];
      let kept = 0;
      const events = eventRun(seeded(seed), 400, SESSION_WEIGHTS);
      events.forEach((event, i) => {
        feed = applyEvent(feed, event);
        // Now and then the reader switches to the quiet view and back, and a history page
        // (a new revision) comes in front.
        const quiet = i % 97 > 90;
        if (i % 131 === 130) revision += 1;
        const turnOpen = feed.turn !== 'idle';
        const fresh = placeItems(feed.rows, quiet, turnOpen, keys, feed.historyLifetime, revision);
        const items = placer.place(feed.rows, quiet, turnOpen, feed.historyLifetime, revision);
        expect(items).toEqual(fresh);
        // An item that draws as before at the same place is the same object.
        items.forEach((item, j) => {
          const was = last[j];
          if (
            was !== undefined &&
            was.key === item.key &&
            was.kind === 'row' &&
            item.kind === 'row' &&
            was.row === item.row &&
            was.next === item.next
          ) {
            expect(item).toBe(was);
            kept += 1;
          }
        });
        last = items;
      });
      expect(kept).toBeGreaterThan(1000);
    }
  });
});

describe('UnitList', () => {
  const HOUR = 3_600_000;

  it('builds after each event what a fresh build makes, day separators included', () => {
    for (let seed = 1; seed <= 4; seed++) {
      const placer = new ItemPlacer();
      const blocks = new PlainBlocks();
      const units = new UnitList();
      let feed = emptyFeed();
      let at = Date.UTC(2026, 2, 3, 9);
      const events = eventRun(seeded(seed), 300, SESSION_WEIGHTS);
      events.forEach((event, i) => {
        // Every so often a message some hours on, so that days begin along the feed.
        if (i % 40 === 39) {
          at += 7 * HOUR;
          feed = applyEvent(feed, said(at, `Later ${i}`));
        }
        feed = applyEvent(feed, event);
        const items = placer.place(feed.rows, false, false, feed.historyLifetime, 0);
        const today = i < 150 ? '2026-03-03' : '2026-03-04';
        units.build(blocks.of(items), today, new Set());
        const fresh = new UnitList();
        fresh.build(new PlainBlocks().of(items), today, new Set());
        expect(units.units).toEqual(fresh.units);
        expect(units.keys).toEqual(fresh.keys);
      });
      expect(units.units.some((unit) => unit.kind === 'day')).toBe(true);
    }
  });
});
