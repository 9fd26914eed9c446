// The banners above an agent session's chat, in their fixed order. Each reads the pane record (or the feed's standing MCP warnings) on every render
// and draws nothing while its condition is absent.

import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import type { FeedState } from '../feedState';
import { AwaitBanner } from './AwaitBanner';
import { BlockBanner } from './BlockBanner';
import { McpAuthBanner, McpConnectionBanner } from './McpBanners';
import { NoteBanner } from './NoteBanner';
import { SettledBanner, SnoozeBanner } from './SettleBanners';

export function SessionBanners({
  pane,
  feed,
  request,
  sessionName,
}: {
  pane: Pane;
  feed: Pick<FeedState, 'mcpAuth' | 'mcpConnection'>;
  request?: ControlRequester | null;
  /** The session's name, for the note banner's words. */
  sessionName?: string;
}) {
  return (
    <div className="session-banners" data-testid="session-banners">
      <AwaitBanner pane={pane} request={request} />
      <BlockBanner pane={pane} request={request} />
      <SettledBanner pane={pane} request={request} />
      <SnoozeBanner pane={pane} request={request} />
      <McpAuthBanner warnings={feed.mcpAuth} />
      <McpConnectionBanner warnings={feed.mcpConnection} />
      <NoteBanner pane={pane} sessionName={sessionName ?? pane.title} request={request} />
    </div>
  );
}
