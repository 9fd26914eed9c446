// The session detail sheet, opened from the pane header: what the session is and where it runs,
// four figures (model, cost, cache, link), the context window split between cached and fresh
// prompt, the session's id and facts, the per-turn table, a sandbox that failed to set up, the
// subagent tree, the links it named, the prompt cache history, files touched and dropped events;
// Restart, the transcript export and Archive at its foot. Everything is read from the feed and the pane's facts as they stand.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { writeText } from '../../core/clipboard';
import { refKey } from '../../core/stateTree';
import { useContextAnswer } from '../../hooks/useContextAnswer';
import { usePaneMachine } from '../../hooks/useMachines';
import { useNow } from '../../hooks/useNow';
import { DialogShell } from '../../ui/kit/DialogShell';
import { VendorGlyph } from '../../ui/marks/marks';
import type { FeedState } from '../feedState';
import {
  CONTEXT_SIZE_UNKNOWN,
  cacheCountdown,
  cacheExpiry,
  compactTokens,
  contextFill,
  contextHeadline,
  contextHeadlineLabel,
  contextSplit,
  money,
  sessionTotals,
  useCacheEstimateTitle,
} from '../../sessions/hud';
import { clockLabel } from '../timeLabels';
import { streamHitSample } from './contextBarInputs';
import { HudCache, HudLinks, HudSubagents, HudTurns } from './HudParts';
import { HudExportMenu, HudFiles } from './HudExport';
import {
  CODEX_RETRY_NOTE,
  HUD_TITLE,
  contextFlow,
  costTileSub,
  endpointLabel,
  hitText,
  hudStatus,
  hudSubtitle,
  sessionIdText,
} from './hudSheetRules';
import './hud.css';

/** How long a copy says "copied". */
export const COPIED_MS = 2000;

export interface HudSheetProps {
  /** The feed with the tree's turn and identity laid over it. */
  state: FeedState;
  vendor: string;
  permissionMode?: string;
  profile: { id?: string; name?: string; base_url?: string } | null;
  profileRemoved: boolean;
  paneId: string;
  workspaceId?: string | null;
  /** "parked", "exited" or the stream's connection state. */
  status: string;
  title: string;
  workspaceName: string | null;
  machineName: string | null;
  compact: boolean;
  linkLatencyMs?: number | null;
  linkTransport?: string | null;
  dropped: number;
  onClose: () => void;
  onRestart?: () => void;
  onCloseSession?: () => void;
  now?: number;
}

function Tile({ label, value, sub }: { label: string; value: ReactNode; sub: ReactNode }) {
  return (
    <div className="hud-tile" role="group" aria-label={label}>
      <span className="hud-tile-label">{label}</span>
      <span className="hud-tile-value">{value}</span>
      <span className="hud-muted">{sub}</span>
    </div>
  );
}

/** One "copied" mark at a time, gone after 2 s and never set once the sheet is gone. */
function useCopyMark(): [string | null, (key: string, text: string) => void] {
  const [mark, setMark] = useState<string | null>(null);
  const alive = useRef(true);
  const timer = useRef<number | null>(null);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (timer.current !== null) window.clearTimeout(timer.current);
    };
  }, []);
  const copy = (key: string, text: string) => {
    void writeText(text).then((done) => {
      if (!done || !alive.current) return;
      setMark(key);
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setMark(null), COPIED_MS);
    });
  };
  return [mark, copy];
}

export function HudSheet(props: HudSheetProps) {
  const { state, vendor } = props;
  const codex = vendor === 'codex';
  const usage = state.usage;
  const expiry = codex ? null : cacheExpiry(usage);
  const running = state.subagents.some((s) => s.status === 'running');
  const now = useNow(running || expiry !== null, props.now);
  const estimateTitle = useCacheEstimateTitle();
  const machineId = usePaneMachine() ?? '';
  const used = usage?.context_used;
  const size = usage?.context_size;
  // The CLI's own count, while the feed still says what it said when that was asked.
  const answer = useContextAnswer(refKey(machineId, props.paneId), used, size);
  const [mark, copy] = useCopyMark();

  const turns = state.turns;
  const totals = sessionTotals(turns);
  const priced = turns.some((t) => t.costUsd !== null);
  const cost = usage?.cost_usd ?? (priced ? totals.costUsd : null);
  const sample = codex ? streamHitSample(state.cacheHistory) : null;
  const hitRatio = codex ? (sample?.hitRatio ?? null) : (usage?.cache_hit_ratio ?? null);
  const countdown = expiry !== null ? cacheCountdown(expiry.expiresAt, now) : null;
  const headline = contextHeadline(used, size, answer);
  const fill = contextFill(headline.used, headline.window);
  const split = contextSplit(turns);
  const started = turns.find((t) => t.startedAt !== null)?.startedAt ?? null;
  const sandbox = [...state.rows]
    .reverse()
    .find((r) => r.kind === 'error' && r.sandboxSetup !== undefined);
  const sandboxFailure = sandbox?.kind === 'error' ? sandbox.sandboxSetup : undefined;
  const laterSuccess =
    sandbox !== undefined &&
    state.rows.some((r) => r.kind === 'tool' && r.ok === true && r.at > sandbox.at);
  const sessionId = state.session.sessionId;

  let cacheSub: ReactNode;
  if (codex)
    cacheSub =
      sample !== null
        ? `measured ${clockLabel(sample.at)} · expiry unknown`
        : 'expiry not reported';
  else if (countdown !== null)
    cacheSub = (
      <>
        expires {countdown}
        {expiry?.estimated === true && (
          <span className="context-est" title={estimateTitle}>
            est
          </span>
        )}
      </>
    );
  else cacheSub = 'expiry unknown';

  const cachedShare =
    split !== null && split.cached + split.fresh > 0
      ? split.cached / (split.cached + split.fresh)
      : null;
  const barName =
    split !== null
      ? `Context window, ${compactTokens(split.cached)} cached and ${compactTokens(split.fresh)} fresh`
      : 'Context window';

  return (
    <DialogShell
      title={HUD_TITLE}
      titleContent={
        <span className="hud-head">
          <VendorGlyph vendor={vendor} decorative />
          <span className="hud-head-text">
            <span className="hud-head-title">{props.title || 'Session'}</span>
            <span className="hud-muted">
              {hudSubtitle({
                vendor,
                cliVersion: state.session.cliVersion,
                workspaceName: props.workspaceName,
                machineName: props.machineName,
              })}
            </span>
          </span>
        </span>
      }
      hint={<span className="hud-status">{hudStatus(props.status, state)}</span>}
      width={props.compact ? 'regular' : 'wide'}
      scrim="base"
      closable
      onCancel={props.onClose}
      onScrimPress={props.onClose}
    >
      <div className="hud-body">
        <div className="hud-tiles">
          <Tile
            label="Model"
            value={state.session.model ?? 'unknown'}
            sub={size !== undefined ? `${compactTokens(size)} context` : null}
          />
          <Tile
            label="Cost"
            value={cost !== null ? money(cost) : 'unknown'}
            sub={costTileSub(turns, state.turnNumber)}
          />
          <Tile label="Cache" value={hitText(hitRatio)} sub={cacheSub} />
          <Tile
            label="Link"
            value={
              props.linkLatencyMs !== undefined && props.linkLatencyMs !== null
                ? `${Math.round(props.linkLatencyMs)} ms`
                : 'unknown'
            }
            sub={props.linkTransport ?? null}
          />
        </div>

        <section className="hud-block" aria-label="Context window">
          <div className="hud-block-head">
            <h3 className="hud-heading">Context window</h3>
            <span className="hud-muted">{contextHeadlineLabel(headline)}</span>
          </div>
          <div
            className="hud-window"
            role="img"
            aria-label={fill === null ? CONTEXT_SIZE_UNKNOWN : barName}
            data-unknown={fill === null || undefined}
          >
            {fill !== null && cachedShare === null && (
              <span className="hud-window-part" style={{ width: `${fill * 100}%` }} />
            )}
            {fill !== null && cachedShare !== null && (
              <>
                <span
                  className="hud-window-part"
                  data-part="cached"
                  style={{ width: `${fill * cachedShare * 100}%` }}
                />
                <span
                  className="hud-window-part"
                  data-part="fresh"
                  style={{ width: `${fill * (1 - cachedShare) * 100}%` }}
                />
              </>
            )}
          </div>
          <div className="hud-window-keys">
            {split !== null && (
              <>
                <span>
                  <span className="hud-swatch" data-part="cached" aria-hidden="true" /> cached{' '}
                  {compactTokens(split.cached)}
                </span>
                <span>
                  <span className="hud-swatch" data-part="fresh" aria-hidden="true" /> fresh{' '}
                  {compactTokens(split.fresh)}
                </span>
              </>
            )}
            <span className="hud-window-flow">{contextFlow(turns, used, state.turnNumber)}</span>
          </div>
        </section>

        <section className="hud-block" aria-label="Session">
          <dl className="hud-rows">
            <div className="hud-row">
              <dt>Session</dt>
              <dd className="hud-session-id">
                <span>{sessionIdText(sessionId, state.turnNumber)}</span>
                {sessionId !== null && sessionId !== '' && (
                  <button
                    type="button"
                    className="button hud-small-button"
                    onClick={() => copy('session', sessionId)}
                  >
                    Copy session id
                  </button>
                )}
                {mark === 'session' && <span className="hud-copied">copied</span>}
              </dd>
            </div>
            <div className="hud-row">
              <dt>Endpoint</dt>
              <dd>{endpointLabel(vendor, props.profile, props.profileRemoved)}</dd>
            </div>
            <div className="hud-row">
              <dt>Permissions</dt>
              <dd>{props.permissionMode || 'not reported'}</dd>
            </div>
            {started !== null && (
              <div className="hud-row">
                <dt>Started</dt>
                <dd>{clockLabel(started)}</dd>
              </div>
            )}
          </dl>
          {codex && <p className="hud-muted">{CODEX_RETRY_NOTE}</p>}
        </section>

        <HudTurns turns={turns} compact={props.compact} />

        {sandboxFailure !== undefined && !laterSuccess && (
          <section className="hud-block" aria-label="Sandbox setup failure">
            <h3 className="hud-heading">Sandbox setup failure</h3>
            <p className="hud-line">{sandboxFailure.layer}</p>
            <dl className="hud-rows">
              <div className="hud-row">
                <dt>Machine</dt>
                <dd>{sandboxFailure.machine ?? 'Not reported'}</dd>
              </div>
              <div className="hud-row">
                <dt>Codex CLI</dt>
                <dd>{sandboxFailure.cli_version ?? 'Not reported'}</dd>
              </div>
            </dl>
            <p className="hud-muted">{sandboxFailure.recovery}</p>
          </section>
        )}

        <HudSubagents lanes={state.subagents} now={now} />
        <HudLinks rows={state.rows} />
        <HudCache
          codex={codex}
          hitRatio={hitRatio}
          measuredAt={sample?.at ?? null}
          expiresAt={expiry?.expiresAt}
          history={state.cacheHistory}
          now={now}
        />
        <HudFiles rows={state.rows} mark={mark} onCopy={copy} />
        {props.dropped > 0 && (
          <section className="hud-block" aria-label="Dropped events">
            <div className="hud-block-head">
              <h3 className="hud-heading">Dropped events</h3>
              <span className="hud-muted">{props.dropped}</span>
            </div>
            <p className="hud-muted">the daemon sent events this client could not read</p>
          </section>
        )}
      </div>
      <div className="dialog-actions">
        {props.onRestart !== undefined && (
          <button type="button" className="button" onClick={props.onRestart}>
            Restart
          </button>
        )}
        <HudExportMenu
          state={state}
          context={() => ({
            paneId: props.paneId,
            vendor,
            ...(props.permissionMode !== undefined ? { permissionMode: props.permissionMode } : {}),
            ...(props.workspaceId ? { workspaceId: props.workspaceId } : {}),
            now: Date.now(),
          })}
        />
        {props.onCloseSession !== undefined && (
          <button type="button" className="button button-danger" onClick={props.onCloseSession}>
            Archive session
          </button>
        )}
      </div>
    </DialogShell>
  );
}
