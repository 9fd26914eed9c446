import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LIMITS_COLLAPSED_KEY } from '../../usage/limits';
import { LimitsBlock, type LimitsBlockProps } from './LimitsBlock';

const NOW = Date.UTC(2026, 5, 1, 12);
const resets = NOW / 1000 + 3600;
const accounts = {
  claude: {
    windows: [
      { id: 'five_hour', used_pct: 22, resets_at: resets, duration_mins: 300 },
      { id: 'seven_day', used_pct: 41, resets_at: resets + 86_400, duration_mins: 10_080 },
    ],
  },
  codex: { windows: [{ id: 'primary', label: '5h', used_pct: 9, resets_at: resets }] },
};

function props(over: Partial<LimitsBlockProps> = {}): LimitsBlockProps {
  return {
    accounts,
    now: NOW,
    updateSignal: null,
    installedVersion: '1.4.0',
    footerDaemons: { attached: '0.9.1', machines: [] },
    onOpenLimits: () => {},
    catalog: null,
    credits: {},
    providerProfiles: [],
    focusedVendor: null,
    focusedProfileId: null,
    machineId: 'm1',
    ...over,
  };
}

const shownName = () => document.querySelector('.limits-name')?.textContent;

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('LimitsBlock', () => {
  it('follows the focused pane until a manual pick, which focus on another vendor replaces', () => {
    const { rerender } = render(<LimitsBlock {...props({ focusedVendor: 'claude' })} />);
    expect(shownName()).toBe('Claude');
    expect(screen.getByRole('img', { name: 'Claude 5 hour limit, 22% used' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Claude, Show Codex limits' }));
    expect(shownName()).toBe('Codex');
    // Focus on another pane of the same vendor keeps the pick; a terminal keeps it too.
    rerender(<LimitsBlock {...props({ focusedVendor: 'claude' })} />);
    expect(shownName()).toBe('Codex');
    rerender(<LimitsBlock {...props({ focusedVendor: null })} />);
    expect(shownName()).toBe('Codex');
    rerender(<LimitsBlock {...props({ focusedVendor: 'codex' })} />);
    expect(shownName()).toBe('Codex');
    rerender(<LimitsBlock {...props({ focusedVendor: 'claude' })} />);
    expect(shownName()).toBe('Claude');
  });

  it('remembers the collapse on the device and draws the summary line when collapsed', () => {
    const first = render(<LimitsBlock {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Collapse limits' }));
    expect(localStorage.getItem(LIMITS_COLLAPSED_KEY)).toBe('1');
    expect(screen.getByText('5h 22% · Weekly 41%')).toBeTruthy();
    first.unmount();
    render(<LimitsBlock {...props()} />);
    expect(screen.getByRole('button', { name: 'Expand limits' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Expand limits' }));
    expect(localStorage.getItem(LIMITS_COLLAPSED_KEY)).toBe('0');
    expect(screen.getByRole('img', { name: 'Claude Weekly limit, 41% used' })).toBeTruthy();
  });

  it('says no Codex limits were seen for a machine that only ran Claude, and keeps the versions below', () => {
    render(
      <LimitsBlock {...props({ accounts: { claude: accounts.claude }, focusedVendor: 'codex' })} />,
    );
    expect(screen.getByText('No Codex limits seen on this machine yet.')).toBeTruthy();
    const footer = screen.getByTestId('limits-footer');
    expect(footer.textContent).toContain('1.4.0');
    expect(screen.getByTestId('daemon-version').textContent).toContain('0.9.1');
  });

  it("shows the credit of the focused pane's profile, worded as an overrun", () => {
    const credit = {
      balance_usd: -12.3,
      monthly_usd: 100,
      reset_day: 1,
      resets_at: 0,
      observed_at: 1,
      counted_usd: 0,
    };
    const profile = { id: 'p1', vendor: 'claude', name: 'Team key', base_url: '' };
    render(
      <LimitsBlock
        {...props({
          credits: { p1: credit },
          providerProfiles: [profile],
          focusedVendor: 'claude',
          focusedProfileId: 'p1',
        })}
      />,
    );
    expect(shownName()).toBe('Team key');
    expect(screen.getByText('over by $12')).toBeTruthy();
  });

  it('draws the update mark between the versions, collapsed too, opening where the update is', () => {
    const onOpenUpdate = vi.fn();
    const signal = { version: '2.0.0', sides: ['client' as const] };
    const { rerender } = render(<LimitsBlock {...props()} />);
    expect(screen.queryByRole('button', { name: /^Update to/ })).toBeNull();
    rerender(<LimitsBlock {...props({ updateSignal: signal, onOpenUpdate })} />);
    const footer = screen.getByTestId('limits-footer');
    const mark = screen.getByRole('button', { name: 'Update to 2.0.0 (client)' });
    expect(footer.contains(mark)).toBe(true);
    const order = [...footer.children].map((c) => c.className);
    expect(order.indexOf('update-mark')).toBeGreaterThan(order.indexOf('client-version'));
    fireEvent.click(mark);
    expect(onOpenUpdate).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Collapse limits' }));
    expect(screen.getByRole('button', { name: 'Update to 2.0.0 (client)' })).toBeTruthy();
  });
});

describe('LimitsBlock across the fleet', () => {
  const login = (fiveUsed: number, shift: number, observed: number) => ({
    claude: {
      observed_at: observed,
      windows: [
        { id: 'five_hour', used_pct: fiveUsed, resets_at: resets + shift, duration_mins: 300 },
        {
          id: 'seven_day',
          used_pct: 50,
          resets_at: resets + 86_400 + shift,
          duration_mins: 10_080,
        },
      ],
    },
  });
  const fleet = [
    { machineId: 'm1', name: 'A', accounts: login(22, 0, 100), daemonId: 'd_a' },
    { machineId: 'm2', name: 'B', accounts: login(35, 90, 200), daemonId: 'd_b' },
    { machineId: 'm3', name: 'C', accounts: login(7, 1800, 150), daemonId: 'd_c' },
  ];
  const cards = () =>
    [...document.querySelectorAll('[data-testid="limits-login"]')].map((card) => ({
      line: card.querySelector('.limits-login-line')?.textContent,
      tip: card.querySelector('.limits-login-line')?.getAttribute('title') ?? null,
      bars: [...card.querySelectorAll('[role="img"]')].map((bar) => bar.getAttribute('aria-label')),
    }));

  it("draws one card per login: the drawn machine's login at its freshest reading, then the other", () => {
    render(<LimitsBlock {...props({ accounts: login(22, 0, 100), fleet })} />);
    expect(cards()).toEqual([
      {
        line: 'on A, B',
        tip: null,
        bars: ['Claude 5 hour limit, 35% used', 'Claude Weekly limit, 50% used'],
      },
      {
        line: 'on C',
        tip: null,
        bars: ['Claude 5 hour limit, 7% used', 'Claude Weekly limit, 50% used'],
      },
    ]);
    // The other login's rows carry no projection.
    expect(document.querySelectorAll('.limits-login .limit-projection')).toHaveLength(0);
  });

  it.each([
    ['every machine on it is a member', ['d_a', 'd_b'], 'on Home lab', 'A, B'],
    ['a machine is outside the fleet', ['d_a'], 'on A, B', null],
  ])('names the fleet over its one login only when %s', (_case, members, line, tip) => {
    render(
      <LimitsBlock
        {...props({
          accounts: login(22, 0, 100),
          fleet: fleet.slice(0, 2),
          fleetName: 'Home lab',
          fleetMembers: members,
        })}
      />,
    );
    expect(cards().map((c) => [c.line, c.tip])).toEqual([[line, tip]]);
  });

  it('groups nothing for a lone machine', () => {
    render(<LimitsBlock {...props({ fleet: fleet.slice(0, 1) })} />);
    expect(document.querySelector('.limits-login-line')).toBeNull();
  });
});
