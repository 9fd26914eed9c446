// The modal behind a session's context counter: first what this client already knows about the
// window (the feed's used count and size, the latest request, the growth over the session), then
// what the CLI says its window holds, asked over the control connection when the sheet opens and
// again, exactly, on "Count exactly".

import { useEffect, useState, type ReactNode } from 'react';
import type { ContextAvailable, ContextItemList, ContextUsage } from '../../core/contextUsage';
import { callsLine, costLabel, toolsDeferred, usageFor, usageLine } from '../../core/toolUsage';
import { useNow } from '../../hooks/useNow';
import type { ControlRequester } from '../../core/types/connection';
import { usePaneMachine } from '../../hooks/useMachines';
import { useWorkspaceToolUsage } from '../../hooks/useWorkspaceToolUsage';
import { DialogShell } from '../../ui/kit/DialogShell';
import { Sparkline } from '../../ui/marks/marks';
import {
  CONTEXT_SIZE_UNKNOWN,
  COUNT_EXACTLY_NOTE,
  MINIMUM_NOTE,
  autoCompactLine,
  autoCompactMarker,
  contextHeadline,
  contextPerTurn,
  contextSegments,
  deferredCategories,
  detailNote,
  isMinimum,
  itemMoreLine,
  latestRequestSplit,
  messageRows,
  serverMoreLine,
  serverToolRows,
  serverToolsLine,
  shortTokens,
  unavailableLine,
  windowNoteLine,
  type TurnRecord,
} from '../../sessions/hud';
import { useContextQuestions } from './useContextQuestions';
import './hud.css';

export const CONTEXT_DETAILS_TITLE = 'Context window';
export const COUNT_EXACTLY_LABEL = 'Count exactly';
export const COUNTING_LABEL = 'Counting';
export const ASKING_LINE = 'Asking the CLI what its window holds.';
export const NOTHING_USED = 'Nothing has reported a used count for this pane yet.';
export const DEFERRED_LINE =
  'On the machine but not loaded, so these are listed and never added to the total.';

export interface ContextDetailsProps {
  vendor: string;
  canCountExactly: boolean;
  paneId: string;
  workspaceId: string | null;
  request?: ControlRequester | null;
  contextUsed?: number;
  contextSize?: number;
  turns: readonly TurnRecord[];
  onClose: () => void;
}

const tokens = (n: number) => n.toLocaleString('en-US');

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="hud-row">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

/** A titled list of named token counts, with the CLI's own "more" line when it cut the list. */
function ItemList({
  title,
  rows,
  more,
  note,
}: {
  title: string;
  rows: readonly { name: string; detail?: string; tokens: number }[];
  more?: ContextItemList['more'];
  note?: string;
}) {
  if (rows.length === 0) return null;
  return (
    <section className="hud-block" aria-label={title}>
      <h3 className="hud-heading">{title}</h3>
      {note !== undefined && <p className="hud-muted">{note}</p>}
      <ul className="hud-items">
        {rows.map((item) => (
          <li key={`${item.name}:${item.detail ?? ''}`}>
            <span className="hud-item-name">{item.name}</span>
            {item.detail !== undefined && <span className="hud-muted">{item.detail}</span>}
            <span className="hud-num">{shortTokens(item.tokens)}</span>
          </li>
        ))}
      </ul>
      {more !== undefined && <p className="hud-muted">{itemMoreLine(more)}</p>}
    </section>
  );
}

/** One of the CLI's item lists. */
function CliList({ title, list }: { title: string; list: ContextItemList | undefined }) {
  if (list === undefined) return null;
  return <ItemList title={title} rows={list.items} {...(list.more ? { more: list.more } : {})} />;
}

function ServerRows({
  answer,
  workspaceId,
  request,
}: {
  answer: ContextAvailable;
  workspaceId: string | null;
  request: ControlRequester | null | undefined;
}) {
  // The workspace's usage over the last days, asked once while the details are open.
  const usage = useWorkspaceToolUsage(request ?? null, workspaceId);
  const now = useNow(false);
  const [shown, setShown] = useState<ReadonlySet<string>>(new Set());
  const servers = answer.mcp_servers ?? [];
  const cost = costLabel(toolsDeferred(servers));
  if (servers.length === 0) return <CliList title="MCP tools" list={answer.mcp_tools} />;
  return (
    <section className="hud-block" aria-label="MCP servers">
      <h3 className="hud-heading">MCP servers</h3>
      <ul className="hud-servers">
        {servers.map((server) => {
          const open = shown.has(server.name);
          const tools = serverToolRows(answer, server.name, usage);
          const more = serverMoreLine(server, tools.length);
          const line = usage !== null ? usageLine(usageFor(server.name, usage), usage, now) : null;
          return (
            <li key={server.name} className="hud-server">
              <div className="hud-server-head">
                <span className="hud-item-name">{server.name}</span>
                <span className="hud-muted">{serverToolsLine(server.tools)}</span>
                <span className="hud-num">{shortTokens(server.tokens)}</span>
                <span className="hud-muted">{cost}</span>
                {tools.length > 0 && (
                  <button
                    type="button"
                    className="button hud-small-button"
                    aria-expanded={open}
                    onClick={() => {
                      const next = new Set(shown);
                      if (open) next.delete(server.name);
                      else next.add(server.name);
                      setShown(next);
                    }}
                  >
                    {open ? 'Hide tools' : 'Show tools'}
                  </button>
                )}
              </div>
              {line !== null && <p className="hud-muted">{line}</p>}
              {open && (
                <ul className="hud-items">
                  {tools.map((tool) => (
                    <li key={tool.name}>
                      <span className="hud-item-name">{tool.name}</span>
                      <span className="hud-muted">
                        {callsLine(tool.calls)}
                        {tool.loaded !== undefined && ` · ${tool.loaded ? 'loaded' : 'deferred'}`}
                      </span>
                      <span className="hud-num">{shortTokens(tool.tokens)}</span>
                    </li>
                  ))}
                </ul>
              )}
              {open && more !== null && <p className="hud-muted">{more}</p>}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function Breakdown({
  answer,
  workspaceId,
  request,
}: {
  answer: ContextAvailable;
  workspaceId: string | null;
  request: ControlRequester | null | undefined;
}) {
  let next = 0;
  // Used categories take the four series colours by position; buffer and free their own.
  const segments = contextSegments(answer).map((s) => ({
    ...s,
    series: s.kind === 'used' ? next++ % 4 : undefined,
  }));
  const marker = autoCompactMarker(answer);
  const compact = autoCompactLine(answer);
  const deferred = deferredCategories(answer);
  const messages = messageRows(answer);
  return (
    <>
      <section className="hud-block" aria-label="Breakdown">
        <h3 className="hud-heading">
          Breakdown{answer.model !== undefined && ` · ${answer.model}`}
          <span className="hud-muted">
            {' '}
            {Math.min(100, Math.round(answer.percentage))}% of {shortTokens(answer.max_tokens)}
          </span>
        </h3>
        {segments.length > 0 && (
          <div className="hud-stack" aria-hidden="true">
            {segments.map((s) => (
              <span
                key={s.name}
                className="hud-stack-part"
                data-kind={s.kind}
                data-series={s.series}
                style={{ width: `${s.share}%` }}
                title={`${s.name}: ${tokens(s.tokens)}`}
              />
            ))}
            {marker !== null && (
              <span className="hud-compact-mark" style={{ left: `${marker}%` }} />
            )}
          </div>
        )}
        <ul className="hud-legend">
          {segments.map((s) => (
            <li key={s.name}>
              <span
                className="hud-swatch"
                data-kind={s.kind}
                data-series={s.series}
                aria-hidden="true"
              />
              <span className="hud-item-name">{s.name}</span>
              <span className="hud-num">{tokens(s.tokens)}</span>
            </li>
          ))}
        </ul>
        {compact !== null && <p className="hud-line">{compact}</p>}
        <p className="hud-muted">{detailNote(answer)}</p>
        {isMinimum(answer) && <p className="hud-muted">{MINIMUM_NOTE}</p>}
      </section>
      <ItemList title="Not in the window" note={DEFERRED_LINE} rows={deferred} />
      <CliList title="Memory files" list={answer.memory_files} />
      <ServerRows answer={answer} workspaceId={workspaceId} request={request} />
      <CliList title="Agents" list={answer.agents} />
      <CliList title="Skills" list={answer.skills} />
      <ItemList
        title="Messages"
        rows={messages.map((m) => ({ name: m.label, tokens: m.tokens }))}
      />
    </>
  );
}

function VendorHalf({
  answer,
  vendor,
  workspaceId,
  request,
}: {
  answer: ContextUsage | null;
  vendor: string;
  workspaceId: string | null;
  request: ControlRequester | null | undefined;
}) {
  if (answer === null)
    return (
      <p className="hud-line" role="status">
        {ASKING_LINE}
      </p>
    );
  if (!answer.available) return <p className="hud-line">{unavailableLine(answer, vendor)}</p>;
  return <Breakdown answer={answer} workspaceId={workspaceId} request={request} />;
}

export function ContextDetailsSheet(props: ContextDetailsProps) {
  const { contextUsed, contextSize, turns } = props;
  const machineId = usePaneMachine();
  const questions = useContextQuestions({
    request: props.request,
    machineId,
    paneId: props.paneId,
    used: contextUsed,
    size: contextSize,
  });
  const { ask, answer, counting } = questions;
  useEffect(() => {
    // The summary is asked once, as the sheet opens.
    ask('summary');
  }, [ask]);

  const headline = contextHeadline(contextUsed, contextSize, answer);
  const split = latestRequestSplit(turns);
  const growth = contextPerTurn(turns);
  const windowNote =
    answer?.available === true ? windowNoteLine(contextSize, answer.max_tokens) : null;
  const exact = answer?.available === true && answer.detail === 'full';
  const canAsk = props.request !== null && props.request !== undefined && props.paneId !== '';
  return (
    <DialogShell
      title={CONTEXT_DETAILS_TITLE}
      width="wide"
      scrim="base"
      closable
      onCancel={props.onClose}
      onScrimPress={props.onClose}
    >
      <div className="hud-body">
        <section className="hud-block" aria-label="This session">
          <h3 className="hud-heading">This session</h3>
          <dl className="hud-rows">
            <Row label="Used">
              {headline.used !== undefined ? tokens(headline.used) : NOTHING_USED}
            </Row>
            <Row label="Window">
              {headline.window !== undefined ? tokens(headline.window) : CONTEXT_SIZE_UNKNOWN}
            </Row>
            {headline.share !== undefined && (
              <Row label="Share of the window">{headline.share}%</Row>
            )}
            {headline.free !== undefined && <Row label="Free">{tokens(headline.free)}</Row>}
          </dl>
          {windowNote !== null && <p className="hud-muted">{windowNote}</p>}
        </section>
        {split.length > 0 && (
          <section className="hud-block" aria-label="Latest request">
            <h3 className="hud-heading">Latest request</h3>
            <dl className="hud-rows">
              {split.map((row) => (
                <Row key={row.label} label={row.label}>
                  {tokens(row.tokens)}
                </Row>
              ))}
            </dl>
          </section>
        )}
        {growth.length >= 2 && (
          <section className="hud-block" aria-label="Growth over the session">
            <h3 className="hud-heading">Growth over the session</h3>
            <Sparkline
              values={growth}
              className="hud-sparkline"
              label={`${growth.length} turns, ${shortTokens(growth[0]!)} to ${shortTokens(growth.at(-1)!)}`}
            />
          </section>
        )}
        <VendorHalf
          answer={answer}
          vendor={props.vendor}
          workspaceId={props.workspaceId}
          request={props.request}
        />
        {props.canCountExactly && (
          <div className="hud-exact">
            {/* Once the count is exact the breakdown's own note says so. */}
            <p className="hud-muted">{exact ? null : COUNT_EXACTLY_NOTE}</p>
            <button
              type="button"
              className="button"
              disabled={counting || !canAsk}
              onClick={() => ask('full')}
            >
              {counting ? COUNTING_LABEL : COUNT_EXACTLY_LABEL}
            </button>
          </div>
        )}
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={props.onClose}>
          Close
        </button>
      </div>
    </DialogShell>
  );
}
