// The MCP section's small parts: a server's status dot, its glyph, the status bar with Refresh,
// a server's list option with dot, glyph and status words, and the detail's recent calls.

import type { ComponentType, ReactNode } from 'react';
import { visibleControls } from '../../../core/text';
import { serverMeta } from '../../../settings/extensionViews';
import type { ExtensionServer } from '../../../settings/extensions';
import {
  dotState,
  serverIcon,
  statusWords,
  type McpServerIcon,
  type McpStatusRow,
} from '../../../settings/mcp/mcpStatus';
import {
  formatAge,
  formatLatency,
  statsFor,
  statsLine,
  type McpStats,
} from '../../../settings/mcp/mcpStats';
import type { McpStatusView } from '../../../settings/mcp/useMcpStatus';
import {
  AppWindowGlyph,
  DataGlyph,
  GitHubMark,
  GlobeGlyph,
  TerminalGlyph,
  TOOL_GLYPH,
  type GlyphProps,
} from '../../kit/glyphs';
import type { ExtensionOption } from './parts';

const ICONS: Readonly<Record<McpServerIcon, ComponentType<GlyphProps>>> = {
  github: GitHubMark,
  key: TOOL_GLYPH.key,
  database: DataGlyph,
  browser: AppWindowGlyph,
  terminal: TerminalGlyph,
  globe: GlobeGlyph,
};

export function ServerGlyph({ server }: { server: { name: string; transport?: string } }) {
  const Icon = ICONS[serverIcon(server)];
  return (
    <span className="mcp-glyph" aria-hidden="true">
      <Icon size={14} />
    </span>
  );
}

/** The dot, its words as the hover text; an unknown state keeps an invisible spacer. */
export function McpStatusDot({ row, id }: { row: McpStatusRow | undefined; id?: string }) {
  const words = statusWords(row);
  return (
    <span
      className="mcp-dot"
      data-dot={dotState(row)}
      title={words ?? undefined}
      aria-hidden="true"
      {...(id !== undefined ? { id } : {})}
    />
  );
}

/** A configured or status-only server as a list option: dot, glyph, name, meta and words. */
export function mcpOption(
  key: string,
  server: ExtensionServer,
  row: McpStatusRow | undefined,
  trailing?: ReactNode,
): ExtensionOption {
  const words = statusWords(row);
  return {
    key,
    label: server.name,
    leading: (
      <>
        <McpStatusDot row={row} />
        <ServerGlyph server={server} />
      </>
    ),
    meta: (
      <>
        {serverMeta(server)}
        {words !== null && <span className="mcp-hidden">{` · ${words}`}</span>}
      </>
    ),
    ...(server.error !== undefined ? { error: true } : {}),
    trailing,
  };
}

/** Refresh, "Checking…" while a check runs, and the failure line. */
export function McpStatusBar(props: {
  state: Pick<McpStatusView, 'available' | 'checking'>;
  error: string | null;
  onRefresh: () => void;
}) {
  if (!props.state.available) return null;
  return (
    <div className="mcp-status-bar">
      <button
        type="button"
        className="button"
        disabled={props.state.checking}
        onClick={props.onRefresh}
      >
        Refresh
      </button>
      {props.state.checking && (
        <span className="ext-quiet" role="status">
          Checking…
        </span>
      )}
      {props.error !== null && <span className="ext-error">{props.error}</span>}
    </div>
  );
}

/** The server's status words and, for a failed one, the CLI's reason. */
export function McpStatusLine({ row }: { row: McpStatusRow | undefined }) {
  const words = statusWords(row);
  if (words === null) return null;
  return (
    <p className="mcp-status-line" data-dot={dotState(row)}>
      <McpStatusDot row={row} />
      {words}
      {row?.state === 'failed' && row.detail !== undefined && (
        <span className="mcp-status-detail">{visibleControls(row.detail)}</span>
      )}
    </p>
  );
}

/** What the server did since the daemon started; nothing while no statistics could be read. */
export function RecentCalls(props: { name: string; stats: McpStats | null; now: number }) {
  if (props.stats === null) return null;
  const server = statsFor(props.name, props.stats);
  return (
    <div className="mcp-recent" data-testid="mcp-recent">
      <h4 className="ext-block-heading">Recent calls</h4>
      {server === null ? (
        <p className="ext-note">No calls since the daemon started</p>
      ) : (
        <>
          <p className="ext-quiet">{statsLine(server, props.now)}</p>
          {server.recent.length > 0 && (
            <ul className="ext-rows">
              {server.recent.map((call, i) => (
                <li key={i} className="ext-row mcp-call" data-ok={call.ok}>
                  <code className="ext-option-label">{visibleControls(call.tool)}</code>
                  <span className="ext-option-meta">
                    {`${call.ok ? 'ok' : 'failed'} · ${formatLatency(call.ms)} · ${formatAge(call.at, props.now)}`}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </div>
  );
}
