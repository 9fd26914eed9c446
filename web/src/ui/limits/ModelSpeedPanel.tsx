// The limits sheet's "Models" tab: the machine's measured generation speed per model.

import { useEffect, useState } from 'react';
import type { ProviderProfile } from '../../agent/start/startHelpers';
import { modelSpeedRows, type ModelSpeedRow } from '../../usage/modelSpeedRows';
import type { LimitsRequest } from '../../usage/limits';
import { formatTokensPerSecond, parseSpeedReply } from '../contextBar/modelSpeed';
import './limits.css';

export function ModelSpeedPanel({
  request,
  profiles,
}: {
  request: LimitsRequest;
  profiles: readonly ProviderProfile[];
}) {
  const [rows, setRows] = useState<{ request: LimitsRequest; rows: ModelSpeedRow[] | null } | null>(
    null,
  );
  useEffect(() => {
    let open = true;
    request('usage.speed', {}).then(
      (reply) => {
        const parsed = parseSpeedReply(reply);
        if (open) setRows({ request, rows: parsed === null ? null : modelSpeedRows(parsed) });
      },
      () => open && setRows({ request, rows: null }),
    );
    return () => {
      open = false;
    };
  }, [request]);
  if (rows === null || rows.request !== request) return null;
  if (rows.rows === null)
    return (
      <div className="limits-empty">This machine's daemon does not keep a speed history yet.</div>
    );
  if (rows.rows.length === 0)
    return <div className="limits-empty">No model has a measured speed in the last 30 days.</div>;
  const profileName = (id: string) => profiles.find((p) => p.id === id)?.name ?? id;
  return (
    <section aria-label="Generation speed · last 30 days">
      <h3 className="limits-section-title">Generation speed · last 30 days</h3>
      <table className="drawing-table speed-table">
        <thead>
          <tr>
            <th>Model</th>
            <th>Speed</th>
            <th>First token</th>
            <th>Turns</th>
          </tr>
        </thead>
        <tbody>
          {rows.rows.map((r) => (
            <tr key={`${r.model}\n${r.profile ?? ''}`}>
              <td>
                {r.model === '' ? 'Unnamed model' : r.model}
                {r.profile !== null && ` via ${profileName(r.profile)}`}
              </td>
              <td>{formatTokensPerSecond((r.outputTokens * 1000) / r.generationMs)}</td>
              <td>{r.firstTokenS === null ? '' : `${r.firstTokenS.toFixed(1)} s`}</td>
              <td>{r.turns}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
