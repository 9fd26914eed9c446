// The card queues of one workspace on one machine, as rows of the sidebar's list: a row per live
// queue, then a muted toggle over the stopped and finished ones. The Queue sheet and the New
// queue dialog they open are held by the list and drawn beside it.

import { ListChecks } from 'lucide-react';
import type { Catalog } from '../../agent/catalog';
import {
  finishedQueues,
  queueNeedsPerson,
  queueSummary,
  sidebarQueues,
  statusWord,
  type CardQueue,
  type QueueCard,
  type QueueRequester,
} from '../../queues/queue';
import type { RowBinding } from '../kit/windowedList';
import { NewQueueDialog } from '../queues/NewQueueDialog';
import { QueueSheet } from '../queues/QueueSheet';
import '../queues/queues.css';

/** What a member's queue rows need of its machine. */
export interface QueueSource {
  /** The machine's queues as its tree lists them. */
  queues: readonly CardQueue[];
  /** The machine's requester; null while it is not connected. */
  request: QueueRequester | null;
  catalog: Catalog | null;
  /** The connection may drive agents ("agent" scope). */
  canDrive: boolean;
}

export type QueueItem =
  | { kind: 'queue'; queue: CardQueue; ended: boolean }
  | { kind: 'finished'; count: number; open: boolean };

/** The rows of one member's workspace: live queues, then the finished toggle and, open, its queues. */
export function queueItems(
  source: QueueSource | undefined,
  workspaceId: string,
  finishedOpen: boolean,
): QueueItem[] {
  if (source === undefined) return [];
  const items: QueueItem[] = sidebarQueues(source.queues, workspaceId).map((queue) => ({
    kind: 'queue',
    queue,
    ended: false,
  }));
  const ended = finishedQueues(source.queues, workspaceId);
  if (ended.length > 0) {
    items.push({ kind: 'finished', count: ended.length, open: finishedOpen });
    if (finishedOpen) for (const queue of ended) items.push({ kind: 'queue', queue, ended: true });
  }
  return items;
}

export function queueItemKey(item: QueueItem): string {
  return item.kind === 'queue' ? item.queue.id : '';
}

export function QueueRow({
  item,
  binding,
  setSize,
  onOpen,
  onToggleFinished,
}: {
  item: QueueItem;
  binding: RowBinding;
  setSize: number;
  onOpen: (queueId: string) => void;
  onToggleFinished: () => void;
}) {
  const { style, attach, tabIndex, onFocus, index } = binding;
  if (item.kind === 'finished') {
    return (
      <li
        className="queue-row"
        data-muted=""
        style={style}
        aria-posinset={index + 1}
        aria-setsize={setSize}
      >
        <button
          type="button"
          className="queue-row-open"
          ref={attach}
          tabIndex={tabIndex}
          onFocus={onFocus}
          aria-expanded={item.open}
          onClick={onToggleFinished}
        >
          {`Finished queues (${item.count})`}
        </button>
      </li>
    );
  }
  const { queue, ended } = item;
  const attention = !ended && queueNeedsPerson(queue);
  return (
    <li
      className="queue-row"
      style={style}
      aria-posinset={index + 1}
      aria-setsize={setSize}
      aria-label={`Queue: ${queue.title}`}
      data-muted={ended || undefined}
      data-attention={attention || undefined}
      data-queue={queue.id}
    >
      <button
        type="button"
        className="queue-row-open"
        ref={attach}
        tabIndex={tabIndex}
        onFocus={onFocus}
        onClick={() => onOpen(queue.id)}
      >
        <ListChecks size={14} aria-hidden="true" />
        <span className="queue-row-title">{`Queue: ${queue.title}`}</span>
        <span className="queue-row-summary">
          {ended ? statusWord(queue.status) : queueSummary(queue)}
        </span>
      </button>
    </li>
  );
}

/** The open sheet, found by id in the machine's current queues; nothing without a requester. */
export function OpenQueueSheet({
  source,
  queueId,
  openOwner,
  onClose,
}: {
  source: QueueSource | undefined;
  queueId: string;
  openOwner: (card: QueueCard, queue: CardQueue) => boolean;
  onClose: () => void;
}) {
  const queue = source?.queues.find((q) => q.id === queueId);
  if (source === undefined || source.request === null || queue === undefined) return null;
  return (
    <QueueSheet
      queue={queue}
      request={source.request}
      catalog={source.catalog}
      canDrive={source.canDrive}
      openOwner={openOwner}
      onClose={onClose}
    />
  );
}

/** The New queue dialog of a workspace, while its machine can take one. */
export function OpenNewQueue({
  source,
  workspaceId,
  workspaceName,
  onClose,
  onCreated,
}: {
  source: QueueSource | undefined;
  workspaceId: string;
  workspaceName: string;
  onClose: () => void;
  onCreated: (queueId: string) => void;
}) {
  if (source === undefined || source.request === null) return null;
  return (
    <NewQueueDialog
      workspaceId={workspaceId}
      workspaceName={workspaceName}
      request={source.request}
      catalog={source.catalog}
      onClose={onClose}
      onCreated={onCreated}
    />
  );
}
