// The sections of the session detail sheet that list things: the per-turn table with its window,
// the subagent tree, the prompt cache history and the links the session named.

import { useMemo, useState } from 'react';
import { openExternal } from '../../platform/links';
import { clockLabel } from '../timeLabels';
import type { FeedRow, SubagentInfo } from '../feedState';
import {
  cacheCountdown,
  compactTokens,
  percent,
  type CacheSample,
  type TurnRecord,
} from '../../sessions/hud';
import { subagentTree, type SubagentNode } from '../subagentTree';
import { sessionLinks } from '../sessionLinks';
import { laneOutcome } from '../work';
import {
  TURN_WINDOW,
  hitText,
  shownTurns,
  turnCostCell,
  turnSums,
  turnWindowHint,
} from './hudSheetRules';

const COLUMNS = [
  { key: 'input', head: 'in', name: 'Input tokens', wide: false },
  { key: 'output', head: 'out', name: 'Output tokens', wide: false },
  { key: 'cacheRead', head: 'cache r', name: 'Cache read tokens', wide: false },
  { key: 'cacheCreation', head: 'cache w', name: 'Cache write tokens', wide: true },
  { key: 'thinking', head: 'think', name: 'Thinking tokens', wide: true },
] as const;

export function HudTurns({ turns, compact }: { turns: readonly TurnRecord[]; compact: boolean }) {
  const [all, setAll] = useState(false);
  if (turns.length === 0) return null;
  const shown = shownTurns(turns, all);
  const hint = turnWindowHint(turns.length, all);
  const columns = COLUMNS.filter((c) => !compact || !c.wide);
  const sums = turnSums(
    shown,
    turns.some((t) => t.costUsd !== null),
  );
  return (
    <section className="hud-block" aria-label="Turns">
      <div className="hud-block-head">
        <h3 className="hud-heading">Turns</h3>
        {hint !== null && <span className="hud-muted">{hint}</span>}
        {hint !== null && (
          <button type="button" className="button hud-small-button" onClick={() => setAll(!all)}>
            {all ? `Show last ${TURN_WINDOW}` : 'Show all'}
          </button>
        )}
      </div>
      <table className="hud-table">
        <thead>
          <tr>
            <th scope="col">#</th>
            {columns.map((c) => (
              <th key={c.key} scope="col" aria-label={c.name} title={c.name}>
                {c.head}
              </th>
            ))}
            <th scope="col" aria-label="Cost" title="Cost">
              cost
            </th>
          </tr>
        </thead>
        <tbody>
          {shown.map((t) => (
            <tr key={t.turn} title={t.isError ? (t.stopReason ?? undefined) : undefined}>
              <td>{t.turn}</td>
              {columns.map((c) => (
                <td key={c.key}>{compactTokens(t.tokens[c.key])}</td>
              ))}
              <td data-error={t.isError || undefined}>{turnCostCell(t)}</td>
            </tr>
          ))}
        </tbody>
        <tfoot>
          <tr>
            <th scope="row" aria-label="Total">
              Σ
            </th>
            {columns.map((c) => (
              <td key={c.key}>{compactTokens(sums[c.key])}</td>
            ))}
            <td>{sums.cost}</td>
          </tr>
        </tfoot>
      </table>
    </section>
  );
}

function flatten(
  nodes: readonly SubagentNode[],
  depth = 0,
): { node: SubagentNode; depth: number }[] {
  return nodes.flatMap((node) => [{ node, depth }, ...flatten(node.children, depth + 1)]);
}

function laneFigures(lane: SubagentInfo, now: number): string {
  if (lane.tokens === undefined)
    return `${Math.max(0, Math.floor((now - lane.startedAt) / 1000))}s`;
  const duration =
    lane.durationMs !== undefined ? ` · ${(lane.durationMs / 1000).toFixed(1)}s` : '';
  return `${compactTokens(lane.tokens)}${duration}`;
}

export function HudSubagents({ lanes, now }: { lanes: readonly SubagentInfo[]; now: number }) {
  const rows = useMemo(() => flatten(subagentTree(lanes)), [lanes]);
  if (rows.length === 0) return null;
  return (
    <section className="hud-block" aria-label="Subagents">
      <h3 className="hud-heading">Subagents</h3>
      <ul className="hud-items" role="tree" aria-label="Subagents">
        {rows.map(({ node, depth }) => (
          <li
            key={node.taskId}
            role="treeitem"
            aria-level={depth + 1}
            aria-selected={false}
            style={{ paddingLeft: `calc(${depth} * var(--space-md))` }}
          >
            <span className="hud-dot" data-outcome={laneOutcome(node.status)} aria-hidden="true" />
            <span className="hud-muted">{node.agentType}</span>
            <span className="hud-item-name" title={node.summary}>
              {node.description}
            </span>
            <span className="hud-num">{laneFigures(node, now)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function HudCache({
  codex,
  hitRatio,
  measuredAt,
  expiresAt,
  history,
  now,
}: {
  codex: boolean;
  hitRatio: number | null;
  measuredAt: number | null;
  expiresAt: number | undefined;
  history: readonly CacheSample[];
  now: number;
}) {
  const samples = codex ? history.filter((s) => s.source === 'stream') : history;
  const countdown = cacheCountdown(expiresAt, now);
  let line: string;
  if (codex)
    line =
      measuredAt !== null
        ? `Last measured ${clockLabel(measuredAt)} · expiry not reported by Codex`
        : 'Expiry not reported by Codex';
  else line = countdown !== null ? `expires in ${countdown}` : 'cache window closed';
  return (
    <section className="hud-block" aria-label="Prompt cache">
      <div className="hud-block-head">
        <h3 className="hud-heading">Prompt cache</h3>
        <span className="hud-muted">{hitText(hitRatio)}</span>
      </div>
      <p className="hud-line">{line}</p>
      {samples.length === 0 ? (
        <p className="hud-muted">no cache samples yet</p>
      ) : (
        <>
          <div
            className="hud-timeline"
            role="img"
            aria-label={`Cache hit ratio history, ${samples.length} samples`}
          >
            {samples.map((s, i) => (
              <span
                key={`${s.at}:${i}`}
                className="hud-sample"
                data-source={s.source}
                style={{ height: `${Math.max(8, Math.round(s.hitRatio * 100))}%` }}
                title={`${percent(s.hitRatio)} · ${codex ? 'measured from ' : ''}${
                  s.source === 'stream' ? (codex ? 'per-turn tokens' : 'estimated') : 'measured'
                }${s.turn !== undefined ? ` · turn ${s.turn}` : ''}`}
              />
            ))}
          </div>
          <ul className="hud-legend hud-legend-row">
            {codex ? (
              <li>
                <span className="hud-swatch" data-source="stream" aria-hidden="true" />
                per-turn tokens
              </li>
            ) : (
              <>
                <li>
                  <span className="hud-swatch" data-source="stream" aria-hidden="true" />
                  estimated
                </li>
                <li>
                  <span className="hud-swatch" data-source="statusline" aria-hidden="true" />
                  measured
                </li>
              </>
            )}
          </ul>
        </>
      )}
    </section>
  );
}

export function HudLinks({ rows }: { rows: readonly FeedRow[] }) {
  // Scanned again only when the rows change.
  const links = useMemo(() => sessionLinks(rows), [rows]);
  if (links.length === 0) return null;
  return (
    <section className="hud-block" aria-label="Links from this session">
      <div className="hud-block-head">
        <h3 className="hud-heading">Links from this session</h3>
        <span className="hud-muted">{links.length}</span>
      </div>
      <ul className="hud-items">
        {links.map((link) => (
          <li key={link.url}>
            <span className="hud-item-name" title={link.url}>
              {link.title}
            </span>
            <button
              type="button"
              className="button hud-small-button"
              aria-label={`Open ${link.title}`}
              onClick={() => void openExternal(link.url)}
            >
              Open
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
