// The banners above an agent session's chat, in their fixed order. Each reads the pane record (or the feed's standing MCP warnings) on every render
// and draws nothing while its condition is absent.

import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import type { FeedState } from '../feedState';
import { AwaitBanner } from './AwaitBanner';
import { BlockBanner } from './BlockBanner';
import { McpAuthBanner, McpConnectionBanner } from './McpBanners';
import { NoteBanner } from './NoteBanner';
import { PoolBanner, type PoolBannerProps } from '../limits/PoolBanner';
import { SettledBanner, SnoozeBanner } from './SettleBanners';

export function SessionBanners({
  pane,
  feed,
  request,
  sessionName,
  pool,
}: {
  pane: Pane;
  feed: Pick<FeedState, 'mcpAuth' | 'mcpConnection'>;
  request?: ControlRequester | null;
  /** The session's name, for the note banner's words. */
  sessionName?: string;
  /** The usage-limit banner's inputs; it sits on every Claude session the daemon drives. */
  pool?: Omit<PoolBannerProps, 'pane' | 'request'>;
}) {
  const driven = pane.agent?.vendor === 'claude' && pane.agent.observed !== true;
  return (
    <div className="session-banners" data-testid="session-banners">
      <AwaitBanner pane={pane} request={request} />
      <BlockBanner pane={pane} request={request} />
      {driven && pool !== undefined && <PoolBanner pane={pane} request={request} {...pool} />}
      <SettledBanner pane={pane} request={request} />
      <SnoozeBanner pane={pane} request={request} />
      <McpAuthBanner warnings={feed.mcpAuth} />
      <McpConnectionBanner warnings={feed.mcpConnection} />
      <NoteBanner pane={pane} sessionName={sessionName ?? pane.title} request={request} />
    </div>
  );
}
