import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { ControlError } from '../core/controlError';
import type { Pane, SessionRef, Tab } from '../core/types/machineState';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { BabysitDialog, durationLabel, startFacts } from './BabysitDialog';
import {
  CARDS_UNSUPPORTED,
  PR_ONLY_NOTICE,
  startWatch,
  type BabysitApi,
  type SessionBabysit,
} from './babysitting';
import { useBabysit } from './useBabysit';

const PR = 'https://github.com/acme/app/pull/12';

function dialog(
  onStart: (target: { pr?: string; card?: string }) => Promise<unknown> = vi.fn(() =>
    Promise.resolve(),
  ),
  prefill?: string,
) {
  render(
    <DialogStackProvider>
      <BabysitDialog
        name="fixer"
        prefill={prefill}
        limits={{}}
        machineName="devbox"
        onStart={onStart}
        onCancel={vi.fn()}
      />
    </DialogStackProvider>,
  );
  const link = screen.getByLabelText('Pull request') as HTMLInputElement;
  const card = screen.getByLabelText('Quillet card') as HTMLInputElement;
  const start = screen.getByRole('button', { name: 'Start' }) as HTMLButtonElement;
  return { link, card, start, onStart };
}

const fact = (name: string) =>
  [...document.querySelectorAll('.watch-fact')]
    .find((f) => f.querySelector('dt')?.textContent === name)
    ?.querySelector('dd')?.textContent;

describe('BabysitDialog', () => {
  it('starts with nothing valid: Start is off and the facts describe a pull request watch', () => {
    const { link, start } = dialog();
    expect(document.activeElement).toBe(link);
    expect(start.disabled).toBe(true);
    expect(fact('Wakes on')).toBe(
      'Reviews and comments from others, failed checks on the newest commit',
    );
    expect(fact('Checks')).toBe('Every 3 min with gh on devbox, no model call');
  });

  it('keeps Start off for a valid link and an invalid card until the card is cleared', () => {
    const { link, card, start } = dialog();
    fireEvent.change(link, { target: { value: PR } });
    fireEvent.change(card, { target: { value: '#0' } });
    expect(start.disabled).toBe(true);
    expect(document.body.textContent).toContain(
      'That is not a card number. Use the number, like #3536.',
    );
    fireEvent.change(card, { target: { value: '' } });
    expect(start.disabled).toBe(false);
  });

  it('says where a prefilled link came from until it is changed', () => {
    const { link } = dialog(undefined, PR);
    expect(document.body.textContent).toContain("Filled in from this session's pull request.");
    fireEvent.change(link, { target: { value: `${PR}/files` } });
    expect(document.body.textContent).not.toContain('Filled in from');
    expect(document.body.textContent).toContain(
      'Clear the pull request field to watch the card alone.',
    );
  });

  it('sends the trimmed link and the card reference, once for a double press', async () => {
    let finish: () => void = () => {};
    const onStart = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const { link, card, start } = dialog(onStart);
    fireEvent.change(link, { target: { value: `  ${PR} ` } });
    fireEvent.change(card, { target: { value: '3536' } });
    expect(fact('Wakes on')).toContain('comments on the card');
    fireEvent.click(start);
    fireEvent.keyDown(card, { key: 'Enter' });
    expect(onStart).toHaveBeenCalledTimes(1);
    expect(onStart).toHaveBeenCalledWith({ pr: PR, card: '#3536' });
    await act(async () => finish());
  });

  it.each<[string, unknown, string]>([
    [
      'a daemon from before cards',
      new ControlError('bad_request', 'pr must be a GitHub pull request link'),
      `${CARDS_UNSUPPORTED} Update it to use this.`,
    ],
    [
      'a daemon without babysitting',
      new ControlError('bad_request', 'unknown request type "pane.watch.set"'),
      "This machine's daemon does not support babysitting yet. Update it to use this.",
    ],
    [
      'another refusal',
      new ControlError('invalid_state', 'not a driven pane'),
      'not a driven pane',
    ],
  ])('stays open with the fields as typed for %s', async (_, refusal, text) => {
    const request = vi.fn(() => Promise.reject(refusal));
    const onStart = (target: { pr?: string; card?: string }) => startWatch(request, 'p1', target);
    const { card, start } = dialog(onStart);
    fireEvent.change(card, { target: { value: '#3536' } });
    await act(async () => fireEvent.click(start));
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(card.value).toBe('#3536');
    fireEvent.change(card, { target: { value: '#35' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('start facts', () => {
  it.each<[number, string]>([
    [24, '1 day'],
    [48, '2 days'],
    [36, '36 hours'],
    [1, '1 hour'],
  ])('durationLabel(%d) is %j', (hours, text) => {
    expect(durationLabel(hours)).toBe(text);
  });

  it('names no time or wakeup limit until done, and no wait at a cooldown of 0', () => {
    const facts = startFacts('card', { lifetime: 'until_done', cooldown_s: 0 }, undefined);
    expect(facts.find((f) => f.name === 'Ends')?.value).toBe('When the card is done');
    expect(facts.find((f) => f.name === 'Limits')?.value).toBe(
      'No limit on wakeups, with no wait between them',
    );
    expect(facts.find((f) => f.name === 'Checks')?.value).toBe(
      "Every 3 min through this machine's Quillet sign-in, no model call",
    );
    expect(startFacts('pr', { max_hours: 48 }, 'x').find((f) => f.name === 'Ends')?.value).toBe(
      'When merged or closed, or after 2 days',
    );
  });
});

describe('startWatch', () => {
  it.each<[string, { pr?: string; card?: string }, unknown, boolean | null]>([
    [
      'a link and a card answered without the card',
      { pr: PR, card: '#1' },
      { watch: { id: 'w', status: 'watching', pr: { url: PR } } },
      true,
    ],
    ['a link and a card answered with no readable watch', { pr: PR, card: '#1' }, {}, false],
    [
      'a card answered with it',
      { card: '#1' },
      { watch: { id: 'w', status: 'watching', card: { ref: '#1' } } },
      null,
    ],
    ['a link answered with no watch', { pr: PR }, {}, null],
  ])('%s', async (_, target, answer, prWatched) => {
    const started = startWatch(() => Promise.resolve(answer), 'p1', target);
    if (prWatched === null) await expect(started).resolves.not.toThrow();
    else await expect(started).rejects.toMatchObject({ prWatched, message: CARDS_UNSUPPORTED });
  });
});

/** Two machines hand out the same tab id; each has a driven pane. */
function trees(): Record<string, Tab> {
  const tab = (paneId: string): Tab => ({
    id: 't1',
    name: paneId,
    panes: [
      {
        id: paneId,
        kind: 'agent',
        title: paneId,
        status: 'running',
        agent: { vendor: 'claude', turn: 'idle' } as Pane['agent'],
      },
    ],
  });
  return { m1: tab('p_one'), m2: tab('p_two') };
}

function Surfaces({
  tabs,
  api,
  grab,
}: {
  tabs: Record<string, Tab | null>;
  api: BabysitApi;
  grab: (b: (id: string) => SessionBabysit | null) => void;
}) {
  const [apis] = useState(() => ({ m1: api, m2: api }) as Record<string, BabysitApi>);
  const { babysitFor, surfaces } = useBabysit(
    (id) => apis[id] ?? null,
    (ref: SessionRef) => tabs[ref.machineId] ?? null,
    (machineId, tabId) => ({ machineId, workspaceId: 'w', tabId }),
    () => null,
  );
  grab(babysitFor);
  return <DialogStackProvider>{surfaces}</DialogStackProvider>;
}

describe('the babysit surfaces', () => {
  const api = (): BabysitApi => ({
    request: vi.fn(() =>
      Promise.resolve({ watch: { id: 'w', status: 'watching', pr: { url: PR } } }),
    ),
    noteError: vi.fn(),
    limits: {},
    machineName: '',
  });

  it('opens a fresh dialog on another machine with the same tab id', () => {
    let babysitFor: (id: string) => SessionBabysit | null = () => null;
    render(<Surfaces tabs={trees()} api={api()} grab={(b) => (babysitFor = b)} />);
    act(() => babysitFor('m1')?.onStart('t1'));
    fireEvent.change(screen.getByLabelText('Quillet card'), { target: { value: '#12' } });
    act(() => babysitFor('m2')?.onStart('t1'));
    expect((screen.getByLabelText('Quillet card') as HTMLInputElement).value).toBe('');
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('Babysit for p_two');
  });

  it('keeps each machine’s entry points the same object while its operations are', () => {
    let babysitFor: (id: string) => SessionBabysit | null = () => null;
    render(<Surfaces tabs={trees()} api={api()} grab={(b) => (babysitFor = b)} />);
    expect(babysitFor('m1')).toBe(babysitFor('m1'));
    expect(babysitFor('m3')).toBeNull();
  });

  it('closes the dialog when the session loses its driven pane, and it stays closed', () => {
    let babysitFor: (id: string) => SessionBabysit | null = () => null;
    const shared = api();
    const grab = (b: typeof babysitFor) => (babysitFor = b);
    const all = trees();
    const view = render(<Surfaces tabs={all} api={shared} grab={grab} />);
    act(() => babysitFor('m1')?.onStart('t1'));
    expect(screen.queryByRole('dialog')).not.toBeNull();
    const observed: Tab = {
      ...all.m1!,
      panes: [
        { ...all.m1!.panes[0]!, agent: { vendor: 'claude', observed: true } as Pane['agent'] },
      ],
    };
    view.rerender(<Surfaces tabs={{ ...all, m1: observed }} api={shared} grab={grab} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    view.rerender(<Surfaces tabs={all} api={shared} grab={grab} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('puts the pull-request-only notice on the error line once and closes', async () => {
    let babysitFor: (id: string) => SessionBabysit | null = () => null;
    const shared = api();
    render(<Surfaces tabs={trees()} api={shared} grab={(b) => (babysitFor = b)} />);
    act(() => babysitFor('m1')?.onStart('t1'));
    fireEvent.change(screen.getByLabelText('Pull request'), { target: { value: PR } });
    fireEvent.change(screen.getByLabelText('Quillet card'), { target: { value: '#12' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Start' })));
    expect(shared.noteError).toHaveBeenCalledTimes(1);
    expect(shared.noteError).toHaveBeenCalledWith(PR_ONLY_NOTICE);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
