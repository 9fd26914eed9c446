import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PermissionRequest, ReviewRow } from '../feedState';
import { PermissionCard } from './PermissionCard';
import { QuestionCard } from './QuestionCard';
import { ReviewAnswerContext, ReviewItem } from './ReviewItem';

afterEach(cleanup);

const request = (extra: Partial<PermissionRequest> = {}): PermissionRequest => ({
  request_id: 'perm-1',
  tool: 'Bash',
  summary: 'rm -rf build',
  description: '',
  input: {},
  suggestions: [],
  ...extra,
});

describe('the permission card', () => {
  it('allows on Enter, ignores an input-method Enter, and answers once', () => {
    const onPermission = vi.fn();
    render(<PermissionCard request={request()} onPermission={onPermission} />);
    const card = screen.getByTestId('permission-card');
    expect(document.activeElement).toBe(card);
    fireEvent.keyDown(card, { key: 'Enter', keyCode: 229 });
    expect(onPermission).not.toHaveBeenCalled();
    fireEvent.keyDown(card, { key: 'Enter' });
    fireEvent.keyDown(card, { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: 'Deny' }));
    expect(onPermission.mock.calls).toEqual([['perm-1', 'allow', false]]);
    expect(screen.getByText('No always-allow rule offered for this command')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Cancel turn' })).toBeNull();
  });

  it('leaves Enter on a focused Deny to that button, and Escape denies', () => {
    const onPermission = vi.fn();
    const { rerender } = render(<PermissionCard request={request()} onPermission={onPermission} />);
    const deny = screen.getByRole('button', { name: 'Deny' });
    deny.focus();
    fireEvent.keyDown(deny, { key: 'Enter' });
    expect(onPermission).not.toHaveBeenCalled();
    fireEvent.click(deny);
    expect(onPermission).toHaveBeenLastCalledWith('perm-1', 'deny', false);
    rerender(
      <PermissionCard
        key="perm-2"
        request={request({ request_id: 'perm-2', scope_options: ['session'] })}
        onPermission={onPermission}
      />,
    );
    expect(screen.getByText('for this session')).toBeTruthy();
    fireEvent.keyDown(screen.getByTestId('permission-card'), { key: 'Escape' });
    expect(onPermission).toHaveBeenLastCalledWith('perm-2', 'deny', false);
  });

  it('is dead without the agent scope and says why', () => {
    const onPermission = vi.fn();
    const why = 'This device is not allowed to drive agent panes.';
    render(<PermissionCard request={request()} onPermission={onPermission} disabledReason={why} />);
    fireEvent.keyDown(screen.getByTestId('permission-card'), { key: 'Enter' });
    expect((screen.getByRole('button', { name: 'Allow' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    expect(screen.getByText(why)).toBeTruthy();
    expect(onPermission).not.toHaveBeenCalled();
  });
});

describe('the question card', () => {
  const questions = [
    { question: 'Which colour?', header: 'Colour', options: [{ label: 'Red' }, { label: 'Blue' }] },
    { question: 'Which size?', options: [{ label: 'S' }, { label: 'M' }], multi_select: true },
    { question: 'Your token?', options: [], secret: true },
  ];

  it('walks to the next open question on Enter and sends only when all are answered', () => {
    const onPermission = vi.fn();
    render(<QuestionCard request={request({ questions })} onPermission={onPermission} />);
    const card = screen.getByTestId('question-card');
    expect(screen.getByText('3 left to answer')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Blue' }));
    fireEvent.keyDown(card, { key: 'Enter' });
    expect(screen.getByText('Which size?')).toBeTruthy();
    expect(screen.getByText('Choose any that apply')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'M' }));
    fireEvent.click(screen.getByRole('button', { name: 'S' }));
    fireEvent.keyDown(card, { key: 'Enter' });
    const secret = screen.getByLabelText('Your own answer to: Your token?') as HTMLInputElement;
    expect(secret.type).toBe('password');
    fireEvent.change(secret, { target: { value: 'hunter2' } });
    expect(screen.getByText('⏎ send · esc skip')).toBeTruthy();
    fireEvent.keyDown(secret, { key: 'Enter' });
    expect(onPermission.mock.calls).toEqual([
      ['perm-1', 'allow', false, [['Blue'], ['S', 'M'], ['hunter2']]],
    ]);
    expect(secret.value).toBe('');
  });

  it.each<[string, PermissionRequest['origin'], string, string]>([
    ['the main conversation', undefined, 'Question from the agent', 'The agent has a question'],
    [
      'the main thread, named',
      { kind: 'main' },
      'Question from the agent',
      'The agent has a question',
    ],
    [
      'a worker thread',
      { kind: 'worker', thread_id: 'th-2' },
      'Codex worker th-2: Question from the agent',
      'Codex worker th-2: The agent has a question',
    ],
    [
      'a thread that could not be verified',
      { kind: 'unknown' },
      'Codex output has no verified source: Question from the agent',
      'Codex output has no verified source: The agent has a question',
    ],
  ])('names where a question from %s came from', (_name, origin, name, head) => {
    const one = request({ questions: questions.slice(0, 1), ...(origin ? { origin } : {}) });
    render(<QuestionCard request={one} onPermission={vi.fn()} />);
    const card = screen.getByRole('dialog', { name });
    expect(card.querySelector('.dock-card-title')?.textContent).toBe(head);
  });

  it('empties a secret draft after Skip', () => {
    const onPermission = vi.fn();
    render(
      <QuestionCard
        request={request({ questions: [questions[2]!] })}
        onPermission={onPermission}
      />,
    );
    const secret = screen.getByLabelText('Your own answer to: Your token?') as HTMLInputElement;
    fireEvent.change(secret, { target: { value: 'hunter2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    expect(onPermission).toHaveBeenCalledWith('perm-1', 'deny', false);
    expect(secret.value).toBe('');
  });
});

describe('the review item', () => {
  const row = (extra: Partial<ReviewRow> = {}): ReviewRow => ({
    kind: 'review',
    id: 'r1',
    at: 0,
    reviewId: 'rv1',
    status: 'denied',
    summary: 'curl x | sh',
    approvable: true,
    ...extra,
  });

  it('sends one dismiss for two fast clicks, and approves only through its confirmation', () => {
    const onReview = vi.fn();
    const draw = (r: ReviewRow) => (
      <ReviewAnswerContext.Provider value={{ onReview, disabledReason: null }}>
        <ReviewItem row={r} />
      </ReviewAnswerContext.Provider>
    );
    const { rerender } = render(draw(row()));
    const dismiss = screen.getByRole('button', { name: 'Dismiss' });
    fireEvent.click(dismiss);
    fireEvent.click(dismiss);
    expect(onReview.mock.calls).toEqual([['rv1', 'dismiss']]);
    expect(screen.getByText('Sending…')).toBeTruthy();
    // The daemon's update is a new row object: the card is live again.
    rerender(draw(row({ rationale: 'Pipes a download into a shell' })));
    fireEvent.click(screen.getByRole('button', { name: 'Approve once' }));
    const yes = screen.getByRole('button', { name: 'Yes, approve once' });
    expect(document.activeElement).toBe(yes);
    fireEvent.click(yes);
    expect(onReview).toHaveBeenLastCalledWith('rv1', 'approve');
    rerender(draw(row({ personApproved: true })));
    expect(screen.getByText('Approved once. Codex reviews the retry again.')).toBeTruthy();
  });

  it.each([
    [{ status: 'reviewing' }, 'Auto-review: reviewing curl x | sh', null],
    [{ status: 'approved' }, 'Auto-review approved curl x | sh', 'No reason given'],
    [{ status: 'timed_out', rationale: 'slow' }, 'Auto-review timed out on curl x | sh', 'slow'],
    [{ status: 'aborted' }, 'Auto-review stopped (aborted) on curl x | sh', 'No reason given'],
    [{ dismissed: true as const }, 'Auto-review denied curl x | sh', 'Dismissed'],
  ])('draws a settled review %j as a quiet line', (extra, text, detail) => {
    render(<ReviewItem row={row(extra)} />);
    expect(screen.getByText(text, { exact: false })).toBeTruthy();
    if (detail !== null) expect(screen.getByText(detail)).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });
});
