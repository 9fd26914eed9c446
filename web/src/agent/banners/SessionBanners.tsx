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
import { WatchBanner } from './WatchBanner';
import { ScheduleBanner } from './ScheduleBanner';
import { useContext } from 'react';
import { hasDaemonFeature } from '../../core/hello';
import { ScopesContext } from '../../hooks/scopes';
import type { BabysitLimits } from '../../babysit/watch';

export function SessionBanners({
  pane,
  feed,
  request,
  sessionName,
  babysitLimits,
  machineName,
}: {
  pane: Pane;
  feed: Pick<FeedState, 'mcpAuth' | 'mcpConnection'>;
  request?: ControlRequester | null;
  /** The session's name, for the watch banner's words. */
  sessionName?: string;
  /** The machine's `settings.babysit`. */
  babysitLimits?: BabysitLimits;
  machineName?: string;
}) {
  const hello = useContext(ScopesContext);
  const features = {
    weekdays: hasDaemonFeature(hello, 'schedule_weekdays'),
    scheduleIds: hasDaemonFeature(hello, 'schedule_ids'),
  };
  return (
    <div className="session-banners" data-testid="session-banners">
      <AwaitBanner pane={pane} request={request} />
      <BlockBanner pane={pane} request={request} />
      <SettledBanner pane={pane} request={request} />
      <SnoozeBanner pane={pane} request={request} />
      <McpAuthBanner warnings={feed.mcpAuth} />
      <McpConnectionBanner warnings={feed.mcpConnection} />
      <NoteBanner pane={pane} sessionName={sessionName ?? pane.title} request={request} />
      <WatchBanner
        pane={pane}
        sessionName={sessionName ?? pane.title}
        request={request}
        limits={babysitLimits}
        machineName={machineName}
      />
      <ScheduleBanner
        pane={pane}
        sessionName={sessionName ?? pane.title}
        request={request}
        features={features}
      />
    </div>
  );
}
