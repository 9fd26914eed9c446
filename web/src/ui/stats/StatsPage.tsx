// The Stats page: what the agents on every machine used over a period, as each machine's daemon
// counted it, added up here. Offline machines count from their last answer, drawn hatched.

import { useMemo, useState } from 'react';
import {
  asOfLabel,
  axisUsd,
  buildSessionsView,
  buildUsageView,
  dayOfSeconds,
  differingZones,
  filterOptions,
  inScope,
  isStale,
  limitGroups,
  machineNotes,
  NO_FILTER,
  PERIODS,
  shortDay,
  statsToday,
  tokenLabel,
  usdLabel,
  type LimitGroup,
  type MachineNote,
  type ModelRow,
  type Period,
  type SessionsView,
  type StatsFilter,
  type UsageView,
} from '../../stats/model';
import { csvCell } from '../../stats/csv';
import type { MachineStats, PieceName, StatsSource } from '../../stats/pieces';
import { useStatsData } from '../../stats/useStatsData';
import { vendorName } from '../../usage/limits';
import { Segmented, Select } from '../kit/controls';
import { chartColour, SessionLines, StackedColumns, TimeLines } from '../charts/charts';
import { SpeedCard } from './SpeedCard';
import { Card } from './StatsCard';
import '../kit/button.css';
import './stats.css';

const PIECE_WORDS: Record<PieceName, string> = {
  history: 'usage',
  speed: 'speed',
  limits: 'limits',
  sessions: 'sessions',
};

function noteText(n: MachineNote): string {
  const asOf = n.asOf === null ? 'an earlier answer' : asOfLabel(n.asOf);
  const text = {
    live: `${n.name} live`,
    stale: `${n.name} offline, numbers as of ${asOf}`,
    never: `${n.name} not reached yet, counts nothing`,
    unsupported: `${n.name} keeps no usage history yet, or refused it`,
    checking: `${n.name} checking`,
    failed:
      n.asOf === null
        ? `${n.name} connected, could not refresh yet`
        : `${n.name} connected, could not refresh, numbers as of ${asOf}`,
  }[n.kind];
  return n.zone === undefined ? text : `${text} (${n.zone})`;
}

function Banners({
  machines,
  scope,
  period,
  today,
}: {
  machines: readonly MachineStats[];
  scope: readonly MachineStats[];
  period: Period;
  today: string;
}) {
  const lines: string[] = [];
  for (const m of scope)
    for (const piece of m.online ? m.failedPieces : []) {
      const at = m.pieceAt[piece];
      const asOf = at === null || at === undefined ? 'an earlier answer' : asOfLabel(at);
      lines.push(
        `Could not refresh ${PIECE_WORDS[piece]} on ${m.name}; showing the last answer (${asOf}).`,
      );
    }
  const zones = differingZones(scope);
  if (zones.length > 0)
    lines.push(
      `These machines count their days in different zones (${zones.join(', ')}), so a day ends at a different moment on each.`,
    );
  const stale = scope.filter(isStale).map((m) => m.name);
  if (stale.length > 0)
    lines.push(
      `${stale.join(', ')} ${stale.length === 1 ? 'is' : 'are'} offline. Days up to ${stale.length === 1 ? 'its' : 'their'} last answer are drawn hatched; later days are not counted for ${stale.length === 1 ? 'it' : 'them'}.`,
    );
  for (const n of machineNotes(scope, period, today))
    if (n.startsOn !== undefined)
      lines.push(
        `History on ${n.name} starts ${shortDay(n.startsOn)}. Earlier days were never counted there.`,
      );
  if (period === 90)
    lines.push(
      "Usage is kept for 90 days, speed for 30. Older days were removed by each machine's daemon.",
    );
  if (machines.length === 0) return null;
  return (
    <div className="stats-banners">
      {lines.map((l) => (
        <p key={l} className="stats-banner" role="status">
          {l}
        </p>
      ))}
    </div>
  );
}

function Tile({
  title,
  value,
  note,
  badge,
}: {
  title: string;
  value: string;
  note: string;
  badge?: string;
}) {
  return (
    <div className="stats-tile">
      <div className="stats-tile-head">
        <span>{title}</span>
        {badge !== undefined && <span className="stats-badge">{badge}</span>}
      </div>
      <div className="stats-tile-value">{value}</div>
      <div className="stats-note">{note}</div>
    </div>
  );
}

function Tiles({ view }: { view: UsageView }) {
  const t = view.totals;
  return (
    <div className="stats-tiles">
      <Tile
        title="New tokens"
        value={tokenLabel(t.newTokens)}
        note={`input, cache writes and output${t.stale > 0 ? `; ${tokenLabel(t.stale)} from a machine's last answer` : ''}`}
      />
      <Tile
        title="Cache reads"
        value={tokenLabel(t.cacheRead)}
        note="shown apart, never added to tokens"
      />
      <Tile
        title="API key spend"
        badge="BILLED"
        value={t.apiUsd === null ? 'none' : usdLabel(t.apiUsd)}
        note={
          t.apiUsd === null
            ? 'no API key profile used'
            : 'spend the CLI priced for API-key profiles; rows from older daemons without a profile count as login use'
        }
      />
      <Tile
        title="List price equivalent"
        badge="NOT BILLED"
        value={t.listUsd === null ? 'not stated' : usdLabel(t.listUsd)}
        note="login use priced at API rates"
      />
    </div>
  );
}

function UsageCard({ view, period }: { view: UsageView; period: Period }) {
  const [shape, setShape] = useState<'chart' | 'table'>('chart');
  const unit = period === 90 ? 'week' : 'day';
  const stale = view.totals.stale > 0;
  return (
    <Card title={`New tokens per ${unit}, by model`} badge={`${view.totals.turns} turns`} wide>
      <div className="stats-card-tools">
        <div className="stats-legend">
          {view.series.map((s) => (
            <span key={s.key}>
              <span className="stats-swatch" style={{ background: chartColour(s.slot) }} />
              {s.label}
            </span>
          ))}
          {stale && (
            <span>
              <span className="stats-swatch" data-stale="true" />
              from a machine's last answer
            </span>
          )}
        </div>
        <Segmented
          label="Show as"
          value={shape}
          options={[
            { value: 'chart', label: 'Chart' },
            { value: 'table', label: 'Table' },
          ]}
          onChange={setShape}
        />
      </div>
      {shape === 'chart' ? (
        <StackedColumns columns={view.columns} series={view.series} />
      ) : (
        <table className="stats-table">
          <thead>
            <tr>
              <th>{unit === 'week' ? 'Week' : 'Day'}</th>
              {view.series.map((s) => (
                <th key={s.key}>{s.label}</th>
              ))}
              {stale && <th>Last answers</th>}
              <th>Total</th>
            </tr>
          </thead>
          <tbody>
            {view.columns.map((c) => (
              <tr key={c.key}>
                <td>{c.title}</td>
                {view.series.map((s) => (
                  <td key={s.key}>{tokenLabel(c.series[s.key] ?? 0)}</td>
                ))}
                {stale && <td>{tokenLabel(c.stale)}</td>}
                <td>{tokenLabel(c.total)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p className="stats-note">
        Today is drawn lighter: it is still running. Hover a {unit} for its numbers per model.
      </p>
    </Card>
  );
}

function SpendCard({ view }: { view: UsageView }) {
  const spend = view.totals.apiUsd;
  return (
    <Card title="API key spend" badge="BILLED">
      {spend === null ? (
        <p className="stats-note">No spend on an API key profile in this period.</p>
      ) : (
        <>
          <p className="stats-note">
            {usdLabel(spend)} on API key profiles, as the CLI prices each turn.
          </p>
          <StackedColumns
            columns={view.columns}
            series={[]}
            values={view.spendByColumn}
            height={150}
            format={axisUsd}
          />
        </>
      )}
    </Card>
  );
}

function LimitsCard({
  groups,
  now,
  period,
}: {
  groups: readonly LimitGroup[];
  now: number;
  period: Period;
}) {
  const [picked, setPicked] = useState<string | null>(null);
  const group = groups.find((g) => g.key === picked) ?? groups[0];
  return (
    <Card title="Limits" badge="per machine">
      {group === undefined ? (
        <p className="stats-note">
          No limit readings in this period yet. Each machine records the percentages Tarvo shows as
          it sees them.
        </p>
      ) : (
        <>
          <div className="stats-limit-groups">
            {groups.map((g) => {
              const s = g.now.sample;
              const asOf = `as of ${asOfLabel(s.at * 1000)}, ${g.now.name}`;
              const future = s.resets_at !== undefined && s.resets_at * 1000 > now;
              const text = g.now.expired
                ? asOf
                : `${Math.round(s.used_pct)}% used${future ? `, resets ${dayOfSeconds(s.resets_at!)}` : ''}${g.now.stale ? `, ${asOf}` : ''}`;
              return (
                <button
                  key={g.key}
                  type="button"
                  className="stats-limit-group"
                  aria-pressed={g.key === group.key}
                  onClick={() => setPicked(g.key)}
                >
                  <span className="stats-limit-name">
                    {vendorName(g.vendor)} {g.label}
                  </span>
                  <span className="stats-note">{text}</span>
                  <span className="stats-track" data-high={s.used_pct >= 80 || undefined}>
                    <span style={{ width: g.now.expired ? 0 : `${s.used_pct}%` }} />
                  </span>
                </button>
              );
            })}
          </div>
          <TimeLines
            lines={group.lines.map((l) => ({
              key: l.machineId,
              label: l.stale ? `${l.name} (last answer)` : l.name,
              slot: ((l.index < 0 ? 0 : l.index) % 4) + 1,
              dashed: l.stale,
              points: [l.samples.map((p) => ({ t: p.at, v: p.used_pct }))],
            }))}
            start={now / 1000 - period * 86_400}
            end={now / 1000}
            height={150}
            max={100}
            ticks={[0, 50, 100]}
            tickLabel={(v) => `${v}%`}
            startLabel={dayOfSeconds(now / 1000 - period * 86_400)}
            endLabel={dayOfSeconds(now / 1000)}
            dotRadius={4}
            named
          />
          <p className="stats-note">
            A limit is shared by every machine on the same login, so each line is only what that
            machine saw.
          </p>
        </>
      )}
    </Card>
  );
}

function SessionsCard({ view, period }: { view: SessionsView; period: Period }) {
  const unit = period === 7 ? 'hour' : period === 30 ? 'six hours' : 'day';
  return (
    <Card title="Active sessions" badge={`peak per ${unit}`} wide>
      {view.lines.length === 0 ? (
        <p className="stats-note">
          {view.allRefused
            ? 'Not recorded by this machine: its daemon is older than the sessions history.'
            : 'No sessions counted in this period yet. Each machine counts its running agent sessions from now on.'}
        </p>
      ) : (
        <>
          <div className="stats-legend">
            {view.lines.map((l) => (
              <span key={l.vendor}>
                <span className="stats-swatch" style={{ background: chartColour(l.slot) }} />
                {vendorName(l.vendor)}, at most {l.peak} at once
              </span>
            ))}
          </div>
          <SessionLines lines={view.lines} start={view.start} end={view.end} step={view.step} />
          <p className="stats-note">
            A running session that is not settled counts; a break in a line is time no machine was
            counting.
            {view.machines > 1 && " With several machines, each machine's peak is added up."}
          </p>
          {view.refused.length > 0 && (
            <p className="stats-note">
              Not recorded by {view.refused.join(', ')}: its daemon is older than the sessions
              history.
            </p>
          )}
        </>
      )}
    </Card>
  );
}

export function modelTableCsv(rows: readonly ModelRow[]): string {
  const head =
    'Model,Vendor,New tokens,Cache reads,Turns,API key spend USD,List price USD (not billed)';
  const lines = rows.map((r) =>
    [
      csvCell(r.model),
      csvCell(r.vendor),
      csvCell(r.newTokens),
      csvCell(r.cacheRead),
      csvCell(r.turns),
      csvCell(r.apiUsd),
      csvCell(r.listUsd),
    ].join(','),
  );
  return [head, ...lines].join('\n');
}

function ModelTable({ rows, period }: { rows: readonly ModelRow[]; period: Period }) {
  const [copied, setCopied] = useState(false);
  const copy = () => {
    void navigator.clipboard?.writeText(modelTableCsv(rows)).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  };
  return (
    <Card title={`By model, last ${period} days`} wide>
      <div className="stats-card-tools">
        <span />
        <button
          type="button"
          className="button"
          title="Copy this table as CSV"
          disabled={rows.length === 0}
          onClick={copy}
        >
          {copied ? 'Copied' : 'Copy as CSV'}
        </button>
      </div>
      {rows.length === 0 ? (
        <p className="stats-note">No model ran in this period.</p>
      ) : (
        <table className="stats-table">
          <thead>
            <tr>
              <th>Model</th>
              <th>Vendor</th>
              <th>New tokens</th>
              <th>Cache reads</th>
              <th>Turns</th>
              <th>API key spend</th>
              <th>List price, not billed</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.key}>
                <td>
                  <span className="stats-swatch" style={{ background: chartColour(r.slot) }} />
                  {r.model}
                </td>
                <td>{vendorName(r.vendor)}</td>
                <td>{tokenLabel(r.newTokens)}</td>
                <td>{tokenLabel(r.cacheRead)}</td>
                <td>{r.turns}</td>
                <td>{r.apiUsd === null ? '' : usdLabel(r.apiUsd)}</td>
                <td>
                  {r.listUsd === null
                    ? r.vendor === 'codex'
                      ? 'not stated'
                      : ''
                    : usdLabel(r.listUsd)}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
}

export function StatsPage({
  sources,
  profileName = () => null,
}: {
  sources: readonly StatsSource[];
  /** A provider profile's name from the machines' settings; null leaves its id. */
  profileName?: (id: string) => string | null;
}) {
  const [period, setPeriod] = useState<Period>(30);
  const [filter, setFilter] = useState<StatsFilter>(NO_FILTER);
  const { machines, nowMs } = useStatsData(sources, period);
  const scope = useMemo(() => inScope(machines, filter), [machines, filter]);
  const view = useMemo(
    () => buildUsageView(machines, period, filter, nowMs),
    [machines, period, filter, nowMs],
  );
  const sessions = useMemo(
    () => buildSessionsView(scope, period, filter, nowMs),
    [scope, period, filter, nowMs],
  );
  const groups = useMemo(
    () => limitGroups(scope, machines, period, filter, nowMs),
    [scope, machines, period, filter, nowMs],
  );
  const options = useMemo(() => filterOptions(machines, profileName), [machines, profileName]);
  const today = statsToday(machines, nowMs);
  const notes = machineNotes(scope, period, today);
  const filtered = filter.vendor !== '' || filter.model !== '' || filter.profile !== '';
  const set = (key: keyof StatsFilter) => (value: string) =>
    setFilter((f) => ({ ...f, [key]: value }));
  return (
    <section className="stats-page" aria-label="Stats">
      <header className="stats-head">
        <h2>Stats</h2>
        <p>What the agents on your machines used, counted by each machine's daemon.</p>
      </header>
      {sources.length === 0 ? (
        <p className="stats-empty">
          No machine to ask yet. Pair a machine and its usage shows here.
        </p>
      ) : (
        <div className="stats-body">
          <div className="stats-filters">
            <Segmented
              label="Period"
              value={String(period)}
              options={PERIODS.map((p) => ({ value: String(p), label: `${p} days` }))}
              onChange={(v) => setPeriod(Number(v) as Period)}
            />
            <Select
              id="stats-machine"
              label="Machine"
              value={filter.machine}
              options={[
                { value: '', label: `All ${machines.length}` },
                ...machines.map((m) => ({ value: m.id, label: m.name })),
              ]}
              onChange={set('machine')}
            />
            <Select
              id="stats-vendor"
              label="Vendor"
              value={filter.vendor}
              options={[
                { value: '', label: 'All vendors' },
                ...options.vendors.map((v) => ({ value: v, label: vendorName(v) })),
              ]}
              onChange={set('vendor')}
            />
            <Select
              id="stats-model"
              label="Model"
              value={filter.model}
              options={[
                { value: '', label: 'All models' },
                ...options.models.map((m) => ({ value: m, label: m })),
              ]}
              onChange={set('model')}
            />
            <Select
              id="stats-profile"
              label="Profile"
              value={filter.profile}
              options={[
                { value: '', label: 'All profiles' },
                ...options.profiles.map((p) => ({ value: p.id, label: p.label })),
              ]}
              onChange={set('profile')}
            />
          </div>
          <div className="stats-counted" aria-label="Counted on">
            <span className="stats-counted-head">Counted on</span>
            {notes.map((n) => (
              <span key={n.id} className="stats-counted-line" data-kind={n.kind}>
                {noteText(n)}
              </span>
            ))}
          </div>
          <Banners machines={machines} scope={scope} period={period} today={today} />
          {view.empty ? (
            <div className="stats-empty">
              {filtered && view.hasRowsInScope ? (
                <>
                  <strong>Nothing matches these filters</strong>
                  <span>Widen the period or clear a filter.</span>
                </>
              ) : (
                <>
                  <strong>No agent turns in the last {period} days</strong>
                  <span>
                    Stats counts finished Claude and Codex turns on your machines. Start a session
                    and its usage shows here after its first turn.
                  </span>
                </>
              )}
            </div>
          ) : (
            <>
              <Tiles view={view} />
              <UsageCard view={view} period={period} />
              <SessionsCard view={sessions} period={period} />
              <div className="stats-row">
                <SpendCard view={view} />
                <LimitsCard groups={groups} now={nowMs} period={period} />
                <SpeedCard machines={scope} period={period} filter={filter} now={nowMs} />
              </div>
              <ModelTable rows={view.rows} period={period} />
            </>
          )}
        </div>
      )}
    </section>
  );
}
