import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UnqueueOutcome } from '../../core/agentStream';
import { setEnterMode } from '../../settings/preferences';
import { NO_STEER_HINT } from '../composerText';
import { attachSkillToComposer, insertIntoComposer } from '../composerRegistry';
import {
  addDraftQuote,
  heldImages,
  readDraftAttachments,
  readDraftQuotes,
  resetDraftsForTests,
  writeDraftAttachments,
} from '../drafts';
import type { SlashCommand } from '../../core/events';
import { resetStashForTests } from '../stash';
import { readAttachments, type AttachDeps } from './attach';
import { Composer, HELD_BACK_NOTICE, type ComposerProps } from './Composer';

const PANE = { machineId: 'm1', paneId: 'p1' };
const COMMANDS: SlashCommand[] = [
  { name: 'mcp', group: 'builtin' },
  { name: 'memory', group: 'builtin' },
  { name: 'model', group: 'builtin', unsupported: 'Use the model switch' },
  { name: 'me', group: 'user' },
];

beforeEach(() => {
  localStorage.clear();
  resetDraftsForTests();
  resetStashForTests();
});
afterEach(() => {
  cleanup();
  setEnterMode('steer');
});

function mount(over: Partial<ComposerProps> = {}) {
  const onSend = vi.fn<ComposerProps['onSend']>(() => true);
  const onSteer = vi.fn<NonNullable<ComposerProps['onSteer']>>(() => true);
  const props: ComposerProps = {
    pane: PANE,
    commands: COMMANDS,
    turn: 'idle',
    offline: false,
    onSend,
    onSteer,
    onInterrupt: () => {},
    ...over,
  };
  const view = render(<Composer {...props} />);
  return {
    onSend,
    onSteer,
    rerender: (next: Partial<ComposerProps>) => view.rerender(<Composer {...props} {...next} />),
  };
}

const box = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
const key = (k: string, extra: Partial<KeyboardEvent> = {}) =>
  fireEvent.keyDown(box(), { key: k, ...extra });
const highlighted = () =>
  screen.getByRole('listbox', { name: 'Slash commands' }).querySelector('[aria-selected="true"]')
    ?.textContent;

describe('Composer: slash commands', () => {
  it('highlights the first runnable match of "/m", and Enter completes rather than sends', () => {
    const t = mount();
    type('/m');
    expect(highlighted()).toBe('/mcp');
    key('ArrowDown');
    expect(highlighted()).toBe('/memory');
    key('ArrowDown'); // over the unsupported model
    expect(highlighted()).toBe('/me');
    key('Enter');
    expect(box().value).toBe('/me ');
    expect(t.onSend).not.toHaveBeenCalled();
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('sends a command typed exactly as typed, even when longer names match', () => {
    const t = mount();
    type('/me');
    expect(screen.getByRole('listbox', { name: 'Slash commands' })).toBeTruthy();
    key('Enter');
    expect(t.onSend).toHaveBeenCalledWith('/me', [], []);
  });

  it('keeps references and quotes back from a slash command, and says so', () => {
    addDraftQuote(PANE, 'a passage worth keeping');
    const t = mount();
    type('/compact now');
    key('Enter');
    expect(t.onSend).toHaveBeenCalledWith('/compact now', [], []);
    expect(screen.getByText(HELD_BACK_NOTICE)).toBeTruthy();
    expect(readDraftQuotes(PANE)).toHaveLength(1);
    type('about this');
    key('Enter');
    expect(t.onSend).toHaveBeenLastCalledWith('> a passage worth keeping\n\nabout this', [], []);
    expect(readDraftQuotes(PANE)).toHaveLength(0);
  });
});

describe('Composer: delivery while a turn runs', () => {
  it.each([
    ['steer', false, 'steer'],
    ['steer', true, 'send'],
    ['queue', false, 'send'],
    ['queue', true, 'steer'],
  ] as const)(
    'with enterMode %s and the queue chord %s, Enter delivers as %s',
    (mode, alt, want) => {
      setEnterMode(mode);
      const t = mount({ turn: 'running' });
      type('more');
      key('Enter', { altKey: alt });
      expect((want === 'steer' ? t.onSteer : t.onSend).mock.calls).toHaveLength(1);
      expect((want === 'steer' ? t.onSend : t.onSteer).mock.calls).toHaveLength(0);
    },
  );

  it('queues both ways on a session without steering, and says so outside the compact layout', () => {
    const t = mount({ turn: 'running', onSteer: undefined });
    expect(screen.getByText(NO_STEER_HINT)).toBeTruthy();
    type('one');
    key('Enter');
    type('two');
    key('Enter', { altKey: true });
    expect(t.onSend.mock.calls.map((c) => c[0])).toEqual(['one', 'two']);
    t.rerender({ turn: 'running', onSteer: undefined, compact: true });
    expect(screen.queryByText(NO_STEER_HINT)).toBeNull();
  });

  it('sends a steer that holds skill chips through the send path, for the next turn', () => {
    const t = mount({ turn: 'running' });
    act(() => {
      insertIntoComposer(PANE, 'use it');
      attachSkillToComposer(PANE, { name: 'lint' });
    });
    expect(screen.getByRole('button', { name: 'Remove skill lint' })).toBeTruthy();
    key('Enter');
    expect(t.onSteer).not.toHaveBeenCalled();
    expect(t.onSend).toHaveBeenCalledWith('use it', [], [{ name: 'lint' }]);
  });

  it('leaves the whole draft when the send is refused', () => {
    const t = mount();
    t.onSend.mockReturnValue(false);
    type('keep me');
    key('Enter');
    expect(box().value).toBe('keep me');
  });
});

describe('Composer: recall, cache question and stash', () => {
  it('does nothing on Up in a box that holds only an image, and copies the last sent text in an empty one', () => {
    writeDraftAttachments(PANE, heldImages([{ media_type: 'image/png', data: 'iVBORw0KGgo=' }]));
    const t = mount({ sentTexts: ['older', 'newest'] });
    key('ArrowUp');
    expect(box().value).toBe('');
    act(() => {
      writeDraftAttachments(PANE, []);
    });
    t.rerender({ sentTexts: ['older', 'newest'] });
    key('ArrowUp');
    expect(box().value).toBe('newest');
  });

  it('recalls on plain Up only: a modifier held leaves the key to the box', () => {
    mount({ sentTexts: ['newest'] });
    for (const held of [{ altKey: true }, { ctrlKey: true }, { metaKey: true }, { shiftKey: true }])
      key('ArrowUp', held);
    expect(box().value).toBe('');
    key('ArrowUp');
    expect(box().value).toBe('newest');
  });

  it('merges a take-back with what was typed while it waited, not with the box at the press', async () => {
    let answer: (outcome: UnqueueOutcome) => void = () => {};
    const onUnqueue = vi.fn(() => new Promise<UnqueueOutcome>((resolve) => (answer = resolve)));
    mount({ waiting: [{ id: 'q1', text: 'held back', origin: 'person' }], onUnqueue });
    key('ArrowUp');
    expect(onUnqueue).toHaveBeenCalledWith('q1');
    type('typed meanwhile');
    key('ArrowUp'); // a box with words recalls nothing, and one take-back is in flight anyway
    expect(onUnqueue).toHaveBeenCalledTimes(1);
    await act(async () =>
      answer({
        promptId: 'q1',
        taken: true,
        prompt: { id: 'q1', text: 'held back', images: [], skills: [] },
      }),
    );
    expect(box().value).toBe('held back\ntyped meanwhile');
  });

  it('asks about a cold cache once per message: Enter while asked moves to Send anyway', () => {
    const check = vi.fn(() => 'The prompt cache for this session expired 7 min ago.');
    const t = mount({ checkCacheWarning: check });
    type('hello');
    key('Enter');
    expect(screen.getByRole('alert').textContent).toContain('expired 7 min ago');
    const confirm = screen.getByRole('button', { name: 'Send anyway' });
    box().focus();
    key('Enter');
    expect(document.activeElement).toBe(confirm);
    expect(t.onSend).not.toHaveBeenCalled();
    expect(check).toHaveBeenCalledTimes(1);
    fireEvent.click(confirm);
    expect(t.onSend).toHaveBeenCalledWith('hello', [], []);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('stashes a draft with the stash key and applies it in an empty box', () => {
    mount({ sessionLabel: 'Codex on desk' });
    type('set aside');
    key('s', { ctrlKey: true });
    expect(box().value).toBe('');
    key('s', { ctrlKey: true });
    const list = screen.getByRole('region', { name: 'Stashed drafts' });
    expect(list.textContent).toContain('set aside');
    expect(list.textContent).toContain('Codex on desk · just now');
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(box().value).toBe('set aside');
    expect(screen.queryByRole('region', { name: 'Stashed drafts' })).toBeNull();
  });
});

describe('Composer: images before the pane is known', () => {
  it('keeps an image attached without a pane, sends it, and hands it to the pane once known', async () => {
    const png = new File(
      [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0])],
      'shot.png',
      { type: 'image/png' },
    );
    const t = mount({ pane: null });
    fireEvent.change(screen.getByTestId('attach-input-picker'), { target: { files: [png] } });
    expect(await screen.findByRole('img', { name: 'Attached shot.png' })).toBeTruthy();
    t.rerender({ pane: PANE });
    expect(readDraftAttachments(PANE).map((i) => i.name)).toEqual(['shot.png']);
    expect(screen.getByRole('img', { name: 'Attached shot.png' })).toBeTruthy();

    t.rerender({ pane: null });
    fireEvent.change(screen.getByTestId('attach-input-picker'), { target: { files: [png] } });
    await screen.findByRole('img', { name: 'Attached shot.png' });
    type('look');
    key('Enter');
    expect(t.onSend).toHaveBeenCalledWith(
      'look',
      [expect.objectContaining({ media_type: 'image/png', name: 'shot.png' })],
      [],
    );
    expect(screen.queryByRole('img', { name: 'Attached shot.png' })).toBeNull();
  });
});

describe('readAttachments', () => {
  const file = (name: string, size: number, type = 'image/png') => {
    const f = new File(['x'], name, { type });
    Object.defineProperty(f, 'size', { value: size });
    return f;
  };
  const deps = (reads: Record<string, (string | Error)[]>): AttachDeps => ({
    decoder: { decode: () => Promise.resolve(null) },
    read: (blob) => {
      const next = reads[(blob as File).name]!.shift()!;
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    },
    wait: () => Promise.resolve(),
  });

  it('names files too large without reading them, tries a failed read once more, and skips what is no picture', async () => {
    const png = 'data:image/png;base64,iVBORw0KGgoAAAAN';
    const read = deps({
      'ok.png': [png],
      'flaky.png': [new Error('busy'), png],
      'broken.png': [new Error('gone'), new Error('gone')],
    });
    const result = await readAttachments(
      [
        file('ok.png', 10),
        file('huge.png', 30 * 1024 * 1024),
        file('flaky.png', 10),
        file('broken.png', 10),
        file('notes.txt', 10, 'text/plain'),
      ],
      read,
    );
    expect(result.images.map((i) => [i.name, i.media_type])).toEqual([
      ['ok.png', 'image/png'],
      ['flaky.png', 'image/png'],
    ]);
    expect(result.notice).toBe(
      'Not attached, larger than 25 MB: huge.png; Not attached, could not be read: broken.png',
    );
  });
});
