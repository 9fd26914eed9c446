import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { bucketsFor, type StatsColumn, type StatsSeries } from '../../stats/model';
import { StackedColumns } from './charts';

afterEach(cleanup);

const series: StatsSeries[] = [
  { key: 'opus', label: 'opus', slot: 1 },
  { key: 'sonnet', label: 'sonnet', slot: 2 },
];

function columns(): StatsColumn[] {
  return bucketsFor(7, '2026-06-30').map((b, i) => ({
    ...b,
    series: (i === 6 ? { opus: 1200, sonnet: 300 } : { opus: 100 * i }) as Record<string, number>,
    stale: i === 6 ? 500 : 0,
    cacheRead: 0,
    turns: 1,
    total: i === 6 ? 2000 : 100 * i,
  }));
}

describe('StackedColumns', () => {
  it("names each column's series, stale part and total, and Tab steps from column to column", async () => {
    render(<StackedColumns columns={columns()} series={series} />);
    const today = screen.getByRole('img', { name: /^Tue 30 Jun, so far:/ });
    expect(today.getAttribute('aria-label')).toBe(
      "Tue 30 Jun, so far: opus 1K, sonnet 300, From a machine's last answer 500. Total 2K",
    );
    const hits = screen.getAllByRole('img', { name: /: .*Total/ });
    expect(hits).toHaveLength(7);
    const user = userEvent.setup();
    hits[4]!.focus();
    await user.tab();
    expect(document.activeElement).toBe(hits[5]);
    expect(document.querySelectorAll('path[fill^="url(#"]')).toHaveLength(1);
    expect(screen.getByText('Today')).toBeTruthy();
  });
});
