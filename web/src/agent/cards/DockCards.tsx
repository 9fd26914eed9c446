// The cards of an agent pane's dock, over the foot of the feed and above the composer: the
// plugin cards first, then the vendor's permission or question card.

import type { ReactNode } from 'react';
import type { FeedState } from '../feedState';
import { hasQuestions } from './permission';
import { PermissionCard, type OnPermission } from './PermissionCard';
import { QuestionCard } from './QuestionCard';
import './cards.css';

export interface DockCardsProps {
  feed: Pick<FeedState, 'pending' | 'rows'>;
  onPermission: OnPermission;
  /** Why this device may not answer; the cards show but stay dead. */
  disabledReason: string | null;
  /** The plugin cards, drawn above the vendor's. */
  plugin?: ReactNode;
}

/** When the request's feed row was raised, as far as this feed knows. */
export function raisedAt(
  rows: FeedState['rows'],
  kind: 'permission' | 'plugin_call',
  requestId: string,
) {
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i];
    if (row !== undefined && row.kind === kind && row.requestId === requestId) return row.at;
  }
  return undefined;
}

export function DockCards({ feed, onPermission, disabledReason, plugin }: DockCardsProps) {
  const request = feed.pending;
  if (request === null && (plugin === undefined || plugin === null)) return null;
  const at = request !== null ? raisedAt(feed.rows, 'permission', request.request_id) : undefined;
  const props = {
    request: request!,
    onPermission,
    disabledReason,
    ...(at !== undefined ? { requestedAt: at } : {}),
  };
  return (
    <div className="dock-cards" data-testid="dock-cards">
      {plugin}
      {request !== null &&
        (hasQuestions(request) ? (
          <QuestionCard key={request.request_id} {...props} />
        ) : (
          <PermissionCard key={request.request_id} {...props} />
        ))}
    </div>
  );
}
