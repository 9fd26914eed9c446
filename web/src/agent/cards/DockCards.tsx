// The cards of an agent pane's dock, over the foot of the feed and above the composer: the
// plugin cards first, then the vendor's permission or question card.

import { type ReactNode, useState } from 'react';
import type { PreviewField } from '../../core/events';
import type { FeedState } from '../feedState';
import type { HoldInput } from './grantConfirm';
import { ANSWER_WAITS, permissionCardKey, raisedAt } from './heldAnswer';
import { hasQuestions } from './permission';
import { PermissionCard, type OnPermission } from './PermissionCard';
import { PluginCallCard, type OnDecision } from './PluginCallCard';
import { PluginUnlockCard } from './PluginUnlockCard';
import { QuestionCard } from './QuestionCard';
import './cards.css';

/** How the plugin cards answer, over the machine's control connection. */
export interface PluginAnswers {
  onDecision: OnDecision;
  onUnlock: (requestId: string, inputs: Record<string, string>) => void;
  onDeny: (requestId: string) => void;
  /** The plugin's own title, else its id. */
  pluginTitle: (plugin: string) => string;
  machineName?: string | undefined;
  /** The pane the cards were raised on and its machine. */
  paneId?: string | undefined;
  machineId?: string | undefined;
  holds: HoldInput;
  /** What the card of a KeePass value read on another machine offers beside its note (Unlock). */
  supplyAction?: ReactNode;
  /** The supply's "From", "Entry" and "Field" rows for the card of that request. */
  supplyRows?: { requestId: string; rows: PreviewField[] } | null;
  /** Why this view cannot answer plugin calls at all, or null. */
  disabledReason: string | null;
}

export interface DockCardsProps {
  feed: Pick<FeedState, 'pending' | 'rows' | 'pendingPluginCall'>;
  onPermission: OnPermission;
  /** Why this device may not answer; the cards show but stay dead. */
  disabledReason: string | null;
  plugin?: PluginAnswers | null;
  /** The key of the permission card whose answer waits for the stream (`useHeldAnswer`). */
  waitingAnswer?: string | null;
}

export function DockCards({
  feed,
  onPermission,
  disabledReason,
  plugin = null,
  waitingAnswer = null,
}: DockCardsProps) {
  // Calls whose deny found them gone, by request id and raise time: ids start over when a
  // daemon restarts, so a later call with the same id is drawn.
  const [gone, setGone] = useState<ReadonlySet<string>>(() => new Set());
  const request = feed.pending;
  const card = feed.pendingPluginCall;
  const cardAt =
    card !== null ? raisedAt(feed.rows, 'plugin_call', card.request.request_id) : undefined;
  const cardKey = card !== null ? `${card.request.request_id}@${cardAt ?? ''}` : '';
  const showPlugin = card !== null && plugin !== null && !gone.has(cardKey);
  if (request === null && !showPlugin) return null;
  const at = request !== null ? raisedAt(feed.rows, 'permission', request.request_id) : undefined;
  const waits = waitingAnswer !== null && permissionCardKey(feed) === waitingAnswer;
  const props = {
    request: request!,
    onPermission,
    disabledReason,
    ...(at !== undefined ? { requestedAt: at } : {}),
    ...(waits ? { sendNote: ANSWER_WAITS } : {}),
  };
  return (
    <div className="dock-cards" data-testid="dock-cards">
      {showPlugin &&
        (card.kind === 'call' ? (
          <PluginCallCard
            key={cardKey}
            request={card.request}
            pluginTitle={plugin.pluginTitle(card.request.plugin)}
            machineName={plugin.machineName}
            onDecision={plugin.onDecision}
            onGone={() => setGone((g) => new Set(g).add(cardKey))}
            disabledReason={disabledReason ?? plugin.disabledReason}
            holds={plugin.holds}
            supplyAction={plugin.supplyAction ?? null}
            {...(plugin.supplyRows?.requestId === card.request.request_id
              ? { supplyRows: plugin.supplyRows.rows }
              : {})}
            {...(plugin.paneId !== undefined ? { paneId: plugin.paneId } : {})}
            {...(plugin.machineId !== undefined ? { machineId: plugin.machineId } : {})}
            {...(cardAt !== undefined ? { requestedAt: cardAt } : {})}
          />
        ) : (
          <PluginUnlockCard
            key={`${cardKey}:${card.request.field.key}`}
            request={card.request}
            pluginTitle={plugin.pluginTitle(card.request.plugin)}
            onUnlock={plugin.onUnlock}
            onDeny={plugin.onDeny}
            disabledReason={disabledReason ?? plugin.disabledReason}
          />
        ))}
      {request !== null &&
        (hasQuestions(request) ? (
          <QuestionCard key={request.request_id} {...props} />
        ) : (
          <PermissionCard key={request.request_id} {...props} />
        ))}
    </div>
  );
}
