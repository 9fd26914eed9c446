// The ledger's views on the limits sheet: the week's bars per vendor, the "Today" line, and the
// tables of sessions drawing on an account here and on the other machines.

import { useEffect, useState, type ReactNode } from 'react';
import { compactTokens, money } from '../../sessions/hud';
import { usePeerDrawing } from '../../usage/peerDrawing';
import {
  bucketUsage,
  chartToday,
  clientZone,
  parseUsageHistory,
  peerRows,
  todayUsage,
  weekBars,
  windowDays,
  zoneNote,
  type VendorUsage,
  type PeerMachine,
  type UsageHistory,
} from '../../usage/usageHistory';
import { vendorName } from '../../usage/limits';
import { Tooltip } from '../kit/Tooltip';
import './limits.css';

export type LedgerRequest = (type: string, params: Record<string, unknown>) => Promise<unknown>;

/** One read of "usage.history"; undefined while loading, null when the daemon gave nothing usable. */
function useHistory(
  request: LedgerRequest | null,
  days: number,
  everyMs: number | null,
): UsageHistory | null | undefined {
  const [read, setHistory] = useState<{
    request: LedgerRequest;
    history: UsageHistory | null;
  } | null>(null);
  useEffect(() => {
    if (request === null) return undefined;
    let open = true;
    const read = () =>
      request('usage.history', { days }).then(
        (reply) => open && setHistory({ request, history: parseUsageHistory(reply) }),
        () => open && setHistory({ request, history: null }),
      );
    void read();
    const timer = everyMs === null ? undefined : setInterval(() => void read(), everyMs);
    return () => {
      open = false;
      clearInterval(timer);
    };
  }, [request, days, everyMs]);
  if (request === null) return null;
  return read !== null && read.request === request ? read.history : undefined;
}

const SERIES_COLOURS = ['var(--chart-1)', 'var(--chart-2)', 'var(--chart-3)'];

export function WeeklyUsage({
  request,
  vendor,
  now,
  ownZone = clientZone(),
}: {
  request: LedgerRequest | null;
  vendor: string;
  now: number;
  ownZone?: string;
}) {
  const history = useHistory(request, 7, null);
  if (history === undefined) return null;
  if (history === null)
    return (
      <section className="week-chart">
        <h3 className="limits-section-title">Weekly usage · last 7 days</h3>
        <div className="limits-empty">This machine's daemon does not keep a usage history yet.</div>
      </section>
    );
  const today = chartToday(history, now);
  const weeks = bucketUsage(history.rows, today).filter((w) => w.days.some((d) => d.tokens > 0));
  // With nothing run, one empty week for the sheet's vendor.
  const charts: VendorUsage[] =
    weeks.length > 0
      ? weeks
      : [
          {
            vendor,
            models: [],
            days: windowDays(today, 7).map((d) => ({
              ...d,
              today: d.day === today,
              tokens: 0,
              costUsd: null,
              slices: [],
            })),
          },
        ];
  const note = zoneNote(history.zone, ownZone);
  return (
    <>
      {charts.map((week) => {
        const bars = weekBars(week);
        const title =
          charts.length > 1
            ? `Weekly usage · last 7 days · ${vendorName(week.vendor)}`
            : 'Weekly usage · last 7 days';
        return (
          <section key={week.vendor} className="week-chart" aria-label={title}>
            <h3 className="limits-section-title">{title}</h3>
            {bars.series.length > 0 && (
              <div className="limits-legend">
                {bars.series.map((s, i) => (
                  <span key={s.key}>
                    <span
                      className="limits-legend-swatch"
                      style={{ background: SERIES_COLOURS[i] }}
                    />
                    {s.label}
                  </span>
                ))}
              </div>
            )}
            <div className="week-columns">
              {bars.days.map((d, i) => {
                const day = week.days[i]!;
                const lines = d.bars
                  .filter((b) => b.value > 0)
                  .map(
                    (b) =>
                      `${b.label} · ${compactTokens(b.value)} tokens${b.costUsd === null ? '' : ` · ${money(b.costUsd)}`}`,
                  );
                const hover =
                  day.tokens > 0
                    ? [`${day.label} ${day.day} · ${compactTokens(day.tokens)} tokens`, ...lines]
                    : [`${day.label} ${day.day} · nothing ran`];
                return (
                  <div
                    key={d.day}
                    className="week-day"
                    data-today={day.today || undefined}
                    title={hover.join('\n')}
                  >
                    <div className="week-bars">
                      {d.bars.map((b, j) => (
                        <span
                          key={b.key}
                          className="week-bar"
                          style={{ height: `${b.heightPct}%`, background: SERIES_COLOURS[j] }}
                        />
                      ))}
                    </div>
                    <span className="week-label">{day.label}</span>
                  </div>
                );
              })}
            </div>
          </section>
        );
      })}
      {note !== null && <div className="limit-caption">{note}</div>}
    </>
  );
}

export function TodayUsage({ request, vendor }: { request: LedgerRequest | null; vendor: string }) {
  const history = useHistory(request, 1, 60_000);
  let value: string;
  if (history === undefined) value = 'Loading usage...';
  else if (history === null) value = 'Usage unavailable';
  else {
    const today = todayUsage(history.rows, vendor);
    if (!today.hasRows) value = 'No completed turns yet today';
    else
      value =
        today.costUsd !== null
          ? `${compactTokens(today.tokens)} tokens, known cost ${money(today.costUsd)}`
          : `${compactTokens(today.tokens)} tokens, cost unavailable`;
  }
  return (
    <div className="limits-today" data-testid="today-usage">
      <span title="Completed Tarvo turns since this machine's local midnight">
        Today on this machine, {vendorName(vendor)}:
      </span>
      <span>{value}</span>
    </div>
  );
}

export interface DrawingCells {
  key: string;
  name: string;
  hint?: string;
  burn: string;
  cost: string;
  tokens: ReactNode;
}

export function SessionNameCell({ name, hint }: { name: string; hint?: string }) {
  return (
    <td>
      <Tooltip content={hint ?? name}>
        <span className="drawing-name" tabIndex={0}>
          {name}
        </span>
      </Tooltip>
    </td>
  );
}

export function DrawingTableShell({
  title,
  empty,
  rows,
}: {
  title: string;
  empty: string;
  rows: readonly DrawingCells[];
}) {
  return (
    <section aria-label={title}>
      <h3 className="limits-section-title">{title}</h3>
      <table className="drawing-table">
        <thead>
          <tr>
            <th>Session</th>
            <th>Burn</th>
            <th>Cost</th>
            <th>Tokens</th>
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={4} className="limits-empty">
                {empty}
              </td>
            </tr>
          ) : (
            rows.map((r) => (
              <tr key={r.key}>
                <SessionNameCell
                  name={r.name}
                  {...(r.hint === undefined ? {} : { hint: r.hint })}
                />
                <td>{r.burn}</td>
                <td>{r.cost}</td>
                <td>{r.tokens}</td>
              </tr>
            ))
          )}
        </tbody>
      </table>
    </section>
  );
}

export const PEER_DRAWING_TITLE = 'Other machines, may share this limit';

export function PeerDrawingTable({
  peers,
  vendor,
}: {
  peers: readonly PeerMachine[];
  vendor: string;
}) {
  const answers = usePeerDrawing(peers, vendor);
  if (peers.length === 0 || vendor === '') return null;
  if (peers.every((p) => answers[p.id]?.status === 'unsupported')) return null;
  const rows = peerRows(peers, answers).map((r) => ({ ...r }));
  return (
    <DrawingTableShell
      title={PEER_DRAWING_TITLE}
      empty="No session on another machine is running this provider right now"
      rows={rows}
    />
  );
}
