// MCP servers that refused this session's sign-in or lost their connection: one red row per
// server, from the newest event of each, so a replayed feed draws them again; a later successful
// call clears a row (the feed reducer's reading).

import type { ReactNode } from 'react';
import type { McpStandingWarning } from '../feedState';
import { stampLabel } from '../timeLabels';
import { useToday } from '../useToday';
import { KeyGlyph, UnplugGlyph } from '../../ui/kit/glyphs';
import { Banner } from './Banner';

/** The board service's word: a server named after it is the board's own sign-in. */
const BOARD_WORD = 'quillet';

/** The configured name the daemon resolved, else the server id. */
export function mcpLabel(warning: McpStandingWarning): string {
  return warning.name !== undefined && warning.name !== '' ? warning.name : warning.server;
}

export function mcpAuthTitle(label: string): string {
  return label.toLowerCase().includes(BOARD_WORD)
    ? 'Quillet sign-in required'
    : `${label} sign-in required`;
}

export function mcpAuthText(warning: McpStandingWarning, today: string): string {
  const label = mcpLabel(warning);
  const detail =
    warning.detail !== undefined && warning.detail !== '' ? ` ("${warning.detail}")` : '';
  return (
    `The ${label} MCP server refused this session's sign-in${detail}, last at ` +
    `${stampLabel(warning.at, today)}. Sign in again, then restart this session so it ` +
    `reconnects. This warning clears when a call to ${label} succeeds.`
  );
}

export function mcpConnectionTitle(label: string): string {
  return `${label} tool connection lost`;
}

export function mcpConnectionText(warning: McpStandingWarning, today: string): string {
  const label = mcpLabel(warning);
  const detail =
    warning.detail !== undefined && warning.detail !== '' ? `"${warning.detail}", ` : '';
  return (
    `This session cannot use ${label} tools right now (${detail}last at ` +
    `${stampLabel(warning.at, today)}). Restarting the session may restore the connection.`
  );
}

function WarningRows({
  warnings,
  title,
  text,
  glyph,
  testId,
}: {
  warnings: readonly McpStandingWarning[];
  title: (label: string) => string;
  text: (warning: McpStandingWarning, today: string) => string;
  glyph: ReactNode;
  testId: string;
}) {
  const today = useToday();
  return (
    <>
      {warnings.map((warning) => {
        const heading = title(mcpLabel(warning));
        return (
          <Banner key={warning.server} label={heading} glyph={glyph} tone="danger" testId={testId}>
            <strong className="session-banner-title">{heading}</strong>
            <p className="session-banner-line">{text(warning, today)}</p>
          </Banner>
        );
      })}
    </>
  );
}

/** The sign-in action of the settings' MCP servers comes with those settings. */
export function McpAuthBanner({ warnings }: { warnings: readonly McpStandingWarning[] }) {
  return (
    <WarningRows
      warnings={warnings}
      title={mcpAuthTitle}
      text={mcpAuthText}
      glyph={<KeyGlyph size={14} />}
      testId="mcp-auth-banner"
    />
  );
}

export function McpConnectionBanner({ warnings }: { warnings: readonly McpStandingWarning[] }) {
  return (
    <WarningRows
      warnings={warnings}
      title={mcpConnectionTitle}
      text={mcpConnectionText}
      glyph={<UnplugGlyph size={14} />}
      testId="mcp-connection-banner"
    />
  );
}
