// "Generation speed": Claude's measured tokens per second and time to first token per model.

import { speedView, statsToday, type Period, type StatsFilter } from '../../stats/model';
import type { MachineStats } from '../../stats/pieces';
import { vendorName } from '../../usage/limits';
import { formatTokensPerSecond } from '../contextBar/modelSpeed';
import { Card } from './StatsCard';

export function SpeedCard({
  machines,
  period,
  filter,
  now,
}: {
  machines: readonly MachineStats[];
  period: Period;
  filter: StatsFilter;
  now: number;
}) {
  const rows = speedView(machines, period, filter, statsToday(machines, now));
  const days = Math.min(30, period);
  return (
    <Card title="Generation speed" badge={`last ${days} days`}>
      {rows === null || rows.length === 0 ? (
        <p className="stats-note">
          {rows === null
            ? `${vendorName(filter.vendor)} does not report speed.`
            : 'No model has a measured speed in this period.'}
        </p>
      ) : (
        <table className="stats-table">
          <thead>
            <tr>
              <th>Model</th>
              <th>Speed</th>
              <th>First token</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => {
              const name = r.model === '' ? 'Unnamed model' : r.model;
              return (
                <tr key={r.key}>
                  <td>{r.profile === null ? name : `${name} via ${r.profile}`}</td>
                  <td>{formatTokensPerSecond((r.outputTokens * 1000) / r.generationMs)}</td>
                  <td>
                    {r.ttftRequests > 0
                      ? `${(r.ttftTotalMs / r.ttftRequests / 1000).toFixed(1)} s`
                      : ''}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <p className="stats-note">Speed is Claude only and kept for 30 days; Codex sends none.</p>
    </Card>
  );
}
