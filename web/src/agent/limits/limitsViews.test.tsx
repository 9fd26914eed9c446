import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../../core/hello';
import type { Pane } from '../../core/types/machineState';
import { ScopesContext } from '../../hooks/scopes';
import { PaneMachineContext } from '../../hooks/useMachines';
import { ContextMenuHost } from '../../ui/kit/ContextMenu';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import type { ProviderProfile } from '../start/startHelpers';
import { accountPickerFor } from './accountPicker';
import { CapacityContinueAction } from './CapacityContinueAction';
import { LimitHoldAction } from './LimitHoldAction';
import { PoolBanner } from './PoolBanner';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const NOW = Date.UTC(2026, 5, 1, 10, 0);

const outPane = (agent: Record<string, unknown> = {}): Pane =>
  ({
    id: 'p1',
    kind: 'agent',
    title: 'limits',
    status: 'running',
    agent: {
      vendor: 'claude',
      turn: 'idle',
      pool_out: { reason: 'window', window: 'five_hour', resets_at: NOW / 1000 + 3600 },
      ...agent,
    },
  }) as Pane;

const PROFILES: ProviderProfile[] = [
  { id: 'prof_work', name: 'Work API', vendor: 'claude' } as ProviderProfile,
];

const USABLE = {
  models: [{ value: 'm', label: 'M' }],
  permission_modes: [{ value: 'default', label: 'Manual' }],
};

const hello = (scopes: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  scopes,
});

function shown(node: ReactNode, scopes: string[]) {
  return render(
    <ScopesContext.Provider value={hello(scopes)}>
      <PaneMachineContext.Provider value="m1">
        <DialogStackProvider>
          <ContextMenuHost inspect={false}>{node}</ContextMenuHost>
        </DialogStackProvider>
      </PaneMachineContext.Provider>
    </ScopesContext.Provider>,
  );
}

describe('PoolBanner', () => {
  it('says which pool ran out but offers nothing, and lends no picker, without the agent scope', () => {
    shown(
      <PoolBanner
        pane={outPane()}
        providerProfiles={PROFILES}
        onContinue={vi.fn()}
        request={vi.fn()}
        now={NOW}
      />,
      ['workspace'],
    );
    expect(screen.getByRole('region', { name: 'Usage limit' }).textContent).toContain(
      'Claude subscription (your login) reached its 5 hour limit.',
    );
    expect(screen.queryByRole('button', { name: 'Continue on…' })).toBeNull();
    expect(accountPickerFor('m1', 'p1')).toBeUndefined();
  });

  it('continues on a pool only after the confirmation, and lends its picker while it can act', () => {
    const onContinue = vi.fn();
    const { unmount } = shown(
      <PoolBanner
        pane={outPane({ turn: 'running' })}
        providerProfiles={PROFILES}
        onContinue={onContinue}
        request={vi.fn()}
        running
        now={NOW}
      />,
      ['agent', 'workspace'],
    );
    expect(accountPickerFor('m1', 'p1')).toBeDefined();
    fireEvent.click(screen.getByRole('button', { name: 'Continue on…' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Work API' }));
    const confirm = screen.getByRole('dialog', { name: 'Continue on Work API?' });
    expect(confirm.textContent).toContain('The turn in progress is interrupted.');
    expect(onContinue).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(onContinue).toHaveBeenCalledWith('prof_work');
    unmount();
    expect(accountPickerFor('m1', 'p1')).toBeUndefined();
  });

  it('keeps a refused continue on another vendor in the banner', async () => {
    const request = vi.fn(async () => {
      throw Object.assign(new Error('no handoff yet'), { code: 'invalid_state' });
    });
    shown(
      <PoolBanner
        pane={outPane()}
        providerProfiles={[]}
        onContinue={vi.fn()}
        request={request}
        catalog={{ claude: USABLE, codex: USABLE }}
        canContinueOnOtherVendor
        now={NOW}
      />,
      ['agent'],
    );
    fireEvent.click(screen.getByRole('button', { name: 'Continue on…' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Continue on Codex (your login)' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Continue' })));
    expect(request).toHaveBeenCalledWith('pane.handoff.continue', {
      pane_id: 'p1',
      vendor: 'codex',
    });
    expect(screen.getByRole('alert').textContent).toContain('no handoff yet');
    expect(screen.getByRole('region', { name: 'Usage limit' })).toBeTruthy();
  });
});

describe('LimitHoldAction', () => {
  it('takes the due time at the press, not when it was drawn', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    const request = vi.fn(async () => ({}));
    const onHeld = vi.fn();
    // The reset was 30 s ago when drawn; the press comes ten minutes later.
    const pane = outPane({ pool_out: { window: 'five_hour', resets_at: NOW / 1000 - 30 } });
    shown(
      <LimitHoldAction
        pane={pane}
        sessionName="limits"
        request={request}
        text="  go on  "
        hasAttachments={false}
        onHeld={onHeld}
        now={NOW}
      />,
      ['agent'],
    );
    const button = screen.getByRole('button', { name: /^Send when the limit resets \(/ });
    vi.setSystemTime(NOW + 600_000);
    await act(async () => fireEvent.click(button));
    expect(request).toHaveBeenCalledWith('pane.schedule.set', {
      pane_id: 'p1',
      kind: 'once',
      at_ms: NOW + 600_000 + 60_000,
      instruction: 'go on',
      zone: expect.any(String),
    });
    expect(onHeld).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      'attachments',
      { hasAttachments: true },
      'Only text can be held: remove the images, skills and references first.',
    ],
    ['no machine', { request: null }, 'This machine is not connected.'],
  ])('is greyed with %s and says why', (_, over, reason) => {
    shown(
      <LimitHoldAction
        pane={outPane()}
        sessionName="limits"
        request={vi.fn()}
        text="go on"
        hasAttachments={false}
        onHeld={vi.fn()}
        now={NOW}
        {...over}
      />,
      ['agent'],
    );
    expect((screen.getByRole('button') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(reason)).toBeTruthy();
  });
});

describe('CapacityContinueAction', () => {
  it('gives the button back with the refusal under it', async () => {
    const send = vi
      .fn<() => Promise<unknown>>()
      .mockRejectedValueOnce(
        Object.assign(new Error('not eligible now'), { code: 'invalid_state' }),
      )
      .mockResolvedValueOnce({});
    shown(<CapacityContinueAction offer={{ recoveryId: 'cr1', send }} />, ['agent']);
    const button = screen.getByRole('button', { name: 'Continue' }) as HTMLButtonElement;
    await act(async () => fireEvent.click(button));
    expect(screen.getByRole('alert').textContent).toContain('not eligible now');
    expect(button.disabled).toBe(false);
    await act(async () => fireEvent.click(button));
    expect(send).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the picker lent to the session menu', () => {
  it('still asks before continuing when the banner itself has nothing to say', () => {
    const onContinue = vi.fn();
    const pane = outPane({ pool_out: undefined, profile: { id: 'prof_work', name: 'Work API' } });
    shown(
      <PoolBanner
        pane={pane}
        providerProfiles={PROFILES}
        onContinue={onContinue}
        request={vi.fn()}
        now={NOW}
      />,
      ['agent'],
    );
    expect(screen.queryByRole('region', { name: 'Usage limit' })).toBeNull();
    act(() => accountPickerFor('m1', 'p1')?.({ x: 10, y: 10 }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Claude subscription (your login)' }));
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(onContinue).toHaveBeenCalledWith('');
  });
});
