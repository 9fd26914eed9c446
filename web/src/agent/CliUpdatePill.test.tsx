import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { ProviderUpdateEvent } from '../core/controlEvents';
import type { ProviderUpdateApi } from '../settings/providerUpdate';
import { CliUpdatePill, type CliUpdatePillProps } from './CliUpdatePill';

afterEach(cleanup);

function api(over: Partial<ProviderUpdateApi> = {}): ProviderUpdateApi {
  return { progress: null, inUse: [], start: vi.fn(async () => ({})), ...over };
}

function pill(props: Partial<CliUpdatePillProps>) {
  const all: CliUpdatePillProps = { vendor: 'claude', running: '2.1.0', latest: '2.2.0', ...props };
  const view = render(<CliUpdatePill {...all} />);
  return {
    rerender: (next: Partial<CliUpdatePillProps>) =>
      view.rerender(<CliUpdatePill {...all} {...next} />),
  };
}
const text = () => screen.getByTestId('cli-update-pill').textContent;
const frame = (rest: Partial<ProviderUpdateEvent>): ProviderUpdateEvent => ({
  type: 'event',
  event: 'provider.update',
  vendor: 'claude',
  phase: 'running',
  ...rest,
});

describe('the CLI update pill', () => {
  it.each([
    ['the same version', '2.1.0', '2.1.0'],
    ['an older published one', '2.0.9', '2.1.0'],
    ['no version reported', '2.2.0', null],
  ])('draws nothing for %s', (_n, latest, running) => {
    pill({ latest, running });
    expect(screen.queryByTestId('cli-update-pill')).toBeNull();
  });

  it('offers Restart session once the machine has the newer CLI, and Update while it has not', () => {
    const onRestart = vi.fn();
    const s = pill({ installed: '2.3.0', onRestart, api: api() });
    expect(text()).toContain('Installed CLI last checked: 2.3.0. This session runs 2.1.0.');
    fireEvent.click(screen.getByRole('button', { name: 'Restart session' }));
    expect(onRestart).toHaveBeenCalledTimes(1);
    s.rerender({ installed: '2.3.0', onRestart, restartRefusal: 'This session is busy.' });
    expect(
      (screen.getByRole('button', { name: 'Restart session' }) as HTMLButtonElement).disabled,
    ).toBe(true);
    s.rerender({ installed: '2.1.0', api: api() });
    expect(screen.queryByRole('button', { name: 'Restart session' })).toBeNull();
    expect(text()).toContain('2.2.0 available');
    s.rerender({ installed: undefined, api: api() });
    expect(text()).toContain('Installed CLI version is unknown.');
  });

  it('asks before stopping idle sessions, then runs the update for the offered version', async () => {
    const given = api({ inUse: [{ vendor: 'claude', panes: [{ label: 'a > b', idle: true }] }] });
    pill({ installed: '2.1.0', api: given });
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    expect(given.start).not.toHaveBeenCalled();
    expect(text()).toContain('Stop 1 idle Claude Code session, update, and bring it back?');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Stop and update' })));
    expect(given.start).toHaveBeenCalledWith('claude', {
      restartSessions: true,
      offeredLatest: '2.2.0',
    });
    expect(text()).toContain('Updating');
  });

  it.each([
    [new ControlError('busy', 'another update runs'), 'Update refused: another update runs'],
    [
      new ControlError('timeout', 'provider.update timed out'),
      'Update result could not be confirmed: provider.update timed out. Check Providers before trying again.',
    ],
    [
      new Error('control connection closed'),
      'Connection lost during the update. Its result is unknown. Check Providers before updating or restarting.',
    ],
  ])('words a failed press %#', async (error, line) => {
    const given = api({ start: vi.fn(() => Promise.reject(error)) });
    pill({ installed: '2.1.0', api: given });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Update' })));
    expect(text()).toContain(line);
    // A repeat update is safe: the button stays.
    expect((screen.getByRole('button', { name: 'Update' }) as HTMLButtonElement).disabled).toBe(
      false,
    );
  });

  it('follows the run: its line with what was stopped, then the finished offer', () => {
    const s = pill({
      installed: '2.1.0',
      api: api({ progress: frame({ line: 'npm i', stopped: 2 }) }),
    });
    expect(text()).toBe('Stopped 2 sessions. npm i');
    s.rerender({
      installed: '2.1.0',
      api: api({ progress: frame({ phase: 'finished', cli_version: '2.2.0', resumed: 2 }) }),
    });
    expect(text()).toBe(
      'Updated to 2.2.0. 2 sessions brought back. This session has not reported the newer CLI yet.',
    );
    s.rerender({
      installed: '2.1.0',
      api: api({ offered: '2.2.0', progress: frame({ phase: 'finished' }) }),
    });
    expect(text()).toContain('The installed version could not be confirmed.');
    s.rerender({
      installed: '2.1.0',
      api: api({ progress: frame({ phase: 'failed', message: 'npm exited with 1' }) }),
    });
    expect(text()).toContain('npm exited with 1.');
  });
});
