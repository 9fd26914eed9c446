import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  preferences,
  resetPreferencesForTests,
  writePreferences,
} from '../../settings/preferences';
import { DialogStackProvider } from '../kit/dialogStack';
import { LimitsSheet, type LimitsSheetProps } from './LimitsSheet';

const NOW = Date.UTC(2026, 5, 1, 12);
const resets = NOW / 1000 + 3600;

function props(over: Partial<LimitsSheetProps> = {}): LimitsSheetProps {
  const request: LimitsSheetProps['request'] = (type) =>
    type === 'usage.speed'
      ? Promise.resolve({
          days: [
            {
              day: '2026-06-01',
              model: 'opus',
              output_tokens: 5000,
              generation_ms: 100_000,
              turns: 4,
              profile: 'p1',
            },
            {
              day: '2026-05-31',
              model: 'opus',
              output_tokens: 5000,
              generation_ms: 100_000,
              turns: 2,
              profile: 'p1',
            },
          ],
          recent: [],
        })
      : Promise.resolve({ days: [], today: '2026-06-01' });
  return {
    accounts: {
      codex: { windows: [{ id: 'primary', label: '30 day', used_pct: 12, resets_at: resets }] },
    },
    workspaces: [],
    machineName: 'Desk',
    onClose: () => {},
    now: NOW,
    request,
    catalog: null,
    peers: [],
    credits: {},
    machineId: 'm1',
    providerProfiles: [{ id: 'p1', vendor: 'claude', name: 'Team key', base_url: '' }],
    ...over,
  };
}

beforeEach(() => {
  localStorage.clear();
  resetPreferencesForTests();
});
afterEach(cleanup);

describe('LimitsSheet', () => {
  it('opens on the observed vendor, steps its tabs by arrow, and lists Models last', async () => {
    render(
      <DialogStackProvider>
        <LimitsSheet {...props()} />
      </DialogStackProvider>,
    );
    const codex = screen.getByRole('tab', { name: 'Codex' });
    expect(codex.getAttribute('aria-selected')).toBe('true');
    // A Codex window of its own is drawn under the wire's label.
    expect(screen.getByRole('img', { name: 'Codex 30 day limit, 12% used' })).toBeTruthy();
    fireEvent.keyDown(codex, { key: 'ArrowRight' });
    const models = screen.getByRole('tab', { name: 'Models' });
    expect(models.getAttribute('aria-selected')).toBe('true');
    expect(document.activeElement).toBe(models);
    expect(await screen.findByText('opus via Team key')).toBeTruthy();
    expect(screen.getByText('~50 tok/s')).toBeTruthy();
    fireEvent.keyDown(models, { key: 'ArrowRight' });
    expect(screen.getByRole('tab', { name: 'Claude' }).getAttribute('aria-selected')).toBe('true');
    expect(
      screen.getByText(
        'No Claude limits seen on this machine yet. They appear after the first Claude session.',
      ),
    ).toBeTruthy();
  });

  it('holds only the words when every provider is hidden and no credit counts', () => {
    writePreferences({ ...preferences(), hiddenProviders: ['claude', 'codex'] });
    render(
      <DialogStackProvider>
        <LimitsSheet {...props()} />
      </DialogStackProvider>,
    );
    expect(screen.queryByRole('tab')).toBeNull();
    expect(
      screen.getByText('No provider is shown. Turn one on in Settings > Providers.'),
    ).toBeTruthy();
  });
});

describe('LimitsSheet across the fleet', () => {
  const login = (used: number, shift: number) => ({
    claude: {
      windows: [
        { id: 'five_hour', used_pct: used, resets_at: resets + shift, duration_mins: 300 },
        {
          id: 'seven_day',
          used_pct: 50,
          resets_at: resets + 86_400 + shift,
          duration_mins: 10_080,
        },
      ],
    },
  });

  it("draws the drawn machine's login under its machines, then the other login's rows", () => {
    const fleet = [
      { machineId: 'm1', name: 'A', accounts: login(22, 0) },
      { machineId: 'm2', name: 'B', accounts: login(22, 60) },
      { machineId: 'm3', name: 'C', accounts: login(9, 1800) },
    ];
    render(
      <DialogStackProvider>
        <LimitsSheet {...props({ accounts: login(22, 0), fleet })} />
      </DialogStackProvider>,
    );
    const lines = [...document.querySelectorAll('.limits-login-line')].map((l) => l.textContent);
    expect(lines).toEqual(['on A, B', 'on C']);
    const other = document.querySelector('.limits-login')!;
    expect(
      [...other.querySelectorAll('[role="img"]')].map((bar) => bar.getAttribute('aria-label')),
    ).toEqual(['Claude Five-hour limit, 9% used', 'Claude Weekly limit, 50% used']);
  });
});
