import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshContextAnswer } from '../../core/contextUsage';
import { refKey } from '../../core/stateTree';
import { PaneMachineContext } from '../../hooks/useMachines';
import { resetPreferencesForTests } from '../../settings/preferences';
import { ContextDetailsSheet } from '../../agent/hud/ContextDetailsSheet';
import { DialogStackProvider } from '../kit/dialogStack';
import { ContextBar, type ContextBarProps } from './ContextBar';
import { costTurnText } from './ContextFields';

const modes = [
  { value: 'manual', label: 'Manual', description: 'Every call asks' },
  { value: 'plan', label: 'Plan', description: 'Read-only' },
  { value: 'bypass', label: 'Allow all', description: 'Nothing asks', dangerous: true },
];

function bar(props: Partial<ContextBarProps> = {}) {
  const onSetPermissionMode = vi.fn(async (mode: string) => mode);
  render(
    <DialogStackProvider>
      <ContextBar
        vendor="claude"
        model="opus"
        exited={false}
        models={[{ value: 'opus', label: 'Opus' }]}
        catalog={null}
        permissionMode="manual"
        permissionModes={modes}
        onSetPermissionMode={onSetPermissionMode}
        {...props}
      />
    </DialogStackProvider>,
  );
  return { onSetPermissionMode };
}

afterEach(() => {
  cleanup();
  resetPreferencesForTests();
  vi.useRealTimers();
});

describe('the permission mode', () => {
  it('asks for a plain mode at once, and a dangerous one only once its strip is confirmed', () => {
    const { onSetPermissionMode } = bar();
    const chip = screen.getByRole('button', { name: 'Permission mode Manual' });
    fireEvent.click(chip);
    const list = within(screen.getByRole('dialog', { name: 'Permission mode' }));
    expect(list.getByRole('option', { name: /Manual/ }).getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(list.getByRole('option', { name: /Plan/ }));
    expect(onSetPermissionMode.mock.calls).toEqual([['plan']]);

    fireEvent.click(chip);
    fireEvent.click(screen.getByRole('option', { name: /Allow all/ }));
    const strip = screen.getByRole('alert');
    expect(strip.textContent).toContain('Nothing asks');
    expect(onSetPermissionMode).toHaveBeenCalledTimes(1);
    fireEvent.click(within(strip).getByRole('button', { name: 'Cancel' }));
    expect(onSetPermissionMode).toHaveBeenCalledTimes(1);
    fireEvent.click(chip);
    fireEvent.click(screen.getByRole('option', { name: /Allow all/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Switch to Allow all' }));
    expect(onSetPermissionMode.mock.calls.at(-1)).toEqual(['bypass']);
  });

  it('is plain text without a switch, nothing without a mode, and inert rows while refused', () => {
    const { unmount } = render(
      <ContextBar
        vendor="claude"
        exited={false}
        models={[]}
        catalog={null}
        permissionMode="plan"
        permissionModes={modes}
      />,
    );
    expect(screen.getByLabelText('Permission mode').textContent).toBe('Plan');
    unmount();
    bar({ permissionMode: undefined });
    expect(screen.queryByRole('button', { name: /^Permission mode/ })).toBeNull();
    cleanup();
    const { onSetPermissionMode } = bar({ switchDisabledReason: 'the session is not connected' });
    fireEvent.click(screen.getByRole('button', { name: 'Permission mode Manual' }));
    const plan = screen.getByRole('option', { name: /Plan/ });
    expect([plan.getAttribute('aria-disabled'), plan.title]).toEqual([
      'true',
      'the session is not connected',
    ]);
    fireEvent.click(plan);
    expect(onSetPermissionMode).not.toHaveBeenCalled();
  });
});

describe('the figures of the bar', () => {
  it('draws no counter before a used count, a hatched one without a window', () => {
    bar();
    expect(screen.queryByRole('button', { name: /^Context/ })).toBeNull();
    cleanup();
    bar({ contextUsed: 41_947 });
    const counter = screen.getByRole('button', { name: 'Context 42k, open the context details' });
    expect(counter.querySelector('[data-unknown]')).not.toBeNull();
    cleanup();
    bar({ contextUsed: 41_947, contextSize: 200_000 });
    expect(
      screen.getByRole('button', { name: 'Context 42k / 200k, open the context details' }),
    ).toBeTruthy();
  });

  it('counts the cache down on Claude, never on Codex, and says so offline', () => {
    vi.useFakeTimers({ now: new Date(2026, 2, 29, 12, 0, 0) });
    const expires = Math.floor(Date.now() / 1000) + 125;
    bar({ cacheExpiresAt: expires, cacheEstimated: true });
    const field = () => document.querySelector('.context-cache')!;
    expect(field().textContent).toBe('cache 2:05est');
    act(() => vi.advanceTimersByTime(2000));
    expect(field().textContent).toBe('cache 2:03est');
    expect(field().getAttribute('data-state')).toBe('warm');
    cleanup();
    bar({ vendor: 'codex', cacheExpiresAt: expires, cacheHitRatio: 0.876, cacheHitAt: Date.now() });
    expect(field().textContent).toBe('cache 88% hit');
    expect((field() as HTMLElement).title).toBe(
      'Cached input measured at 12:00; Codex does not report cache expiry',
    );
    cleanup();
    bar({ cacheExpiresAt: expires, offline: true });
    expect(field().textContent).toBe('cache unknown while offline');
  });

  it.each([
    [0.153, 4, '$0.15 · turn 4'],
    [null, 4, 'turn 4'],
  ])('cost %s and turn %s read "%s"', (cost, turn, text) => {
    expect(costTurnText(cost, turn)).toBe(text);
  });

  it('shows the working time only while working, and the keys only on the desktop', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    bar({ workingSince: 1_000_000 - 65_000 });
    expect(screen.getByRole('timer', { name: 'Working for 1m 5s' }).textContent).toBe(
      'Working 1m 5s',
    );
    expect(screen.getByText('send')).toBeTruthy();
    cleanup();
    bar({ workingSince: 1_000_000 + 5_000, compact: true });
    expect(screen.queryByRole('timer')).toBeNull();
    expect(screen.queryByText('send')).toBeNull();
  });
});

describe('the context details', () => {
  const answer = (detail: 'summary' | 'full', total: number) => ({
    context: {
      available: true,
      detail,
      total_tokens: total,
      max_tokens: 200_000,
      percentage: total / 2000,
      categories: [{ name: 'Messages', tokens: total, kind: 'used' }],
    },
  });

  it('drops a summary that arrives after the exact count, and files the answer it kept', async () => {
    const waiting: ((value: unknown) => void)[] = [];
    const request = vi.fn(() => new Promise((resolve) => waiting.push(resolve)));
    render(
      <DialogStackProvider>
        <PaneMachineContext.Provider value="m1">
          <ContextDetailsSheet
            vendor="claude"
            canCountExactly
            paneId="p1"
            workspaceId="w1"
            request={request}
            contextUsed={40_000}
            contextSize={200_000}
            turns={[]}
            onClose={() => {}}
          />
        </PaneMachineContext.Provider>
      </DialogStackProvider>,
    );
    expect(screen.getByRole('status').textContent).toBe('Asking the CLI what its window holds.');
    fireEvent.click(screen.getByRole('button', { name: 'Count exactly' }));
    expect(screen.getByRole('button', { name: 'Counting' })).toHaveProperty('disabled', true);
    const calls = request.mock.calls as unknown as [string, Record<string, unknown>][];
    expect(calls.filter(([type]) => type === 'pane.context').map(([, p]) => p.detail)).toEqual([
      'summary',
      'full',
    ]);
    const [summary, full] = waiting;
    await act(async () => full!(answer('full', 41_000)));
    expect(screen.getByText(/Exact: every category/)).toBeTruthy();
    await act(async () => summary!(answer('summary', 39_000)));
    expect(screen.getByText(/Exact: every category/)).toBeTruthy();
    expect(screen.queryByText(/Approximate/)).toBeNull();
    // The headline is the CLI's exact count, not the summary that came later.
    const used = screen.getByRole('region', { name: 'This session' }).querySelector('dd');
    expect(used?.textContent).toBe('41,000');
    expect(freshContextAnswer(refKey('m1', 'p1'), 40_000, 200_000)).toMatchObject({
      total_tokens: 41_000,
    });
  });

  it('says why the vendor half is missing without a connection, and asks nothing', () => {
    render(
      <DialogStackProvider>
        <ContextDetailsSheet
          vendor="claude"
          canCountExactly={false}
          paneId="p1"
          workspaceId={null}
          turns={[]}
          onClose={() => {}}
        />
      </DialogStackProvider>,
    );
    expect(screen.getByText('The breakdown could not be read from this pane.')).toBeTruthy();
    expect(screen.getByText('Nothing has reported a used count for this pane yet.')).toBeTruthy();
  });
});
