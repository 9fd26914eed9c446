// The hold banner: while a session is parked on the sub-sessions it waits for, one line says how
// many are left (or that all finished), one row per child says where it stands, and the person
// can mark a child's outcome, stop waiting for one, or stop waiting altogether.

import { useState } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import {
  childRowStatus,
  holdLine,
  isHoldReady,
  paneAwait,
  type AwaitChild,
} from '../../sessions/awaits';
import { usePaneFocus } from '../../sessions/paneFocus';
import { useContextMenu } from '../../ui/kit/ContextMenu';
import { ConfirmDialog } from '../../ui/kit/DialogShell';
import { Hourglass, More } from '../../ui/kit/glyphs';
import { Banner, useBannerAction, useBannerRequest } from './Banner';
import { SessionName } from './BlockBanner';

export const STOP_WAITING_BODY =
  'This session gets what the sessions it waits for reported so far, and no longer waits for the rest. They keep running.';

const MARKS = [
  ['Mark done', 'done'],
  ['Mark failed', 'failed'],
  ['Mark cancelled', 'cancelled'],
] as const;

function ChildRow({
  parent,
  child,
  request,
  childExited,
}: {
  parent: Pane;
  child: AwaitChild;
  request: ControlRequester | null;
  childExited?: (paneId: string) => boolean;
}) {
  const focus = usePaneFocus();
  const menu = useContextMenu();
  const found = focus?.find(child.pane_id) ?? null;
  const title = found?.title ?? child.title ?? 'another session';
  const exited =
    found !== null ? found.status === 'exited' : (childExited?.(child.pane_id) ?? false);
  const action = useBannerAction(request, `await:${parent.id}:${child.pane_id}:${child.status}`);
  const status = childRowStatus({
    entry: child,
    exited,
    available: focus === null || found !== null,
    live: found?.state,
    report: found?.report ?? null,
    waitsForParent: found?.waitsForParent === true,
    assignment: found?.assignment_state ?? null,
  });
  const open = child.status === 'running';
  return (
    <li className="await-row" data-status={child.status}>
      <SessionName paneId={child.pane_id} title={title} />
      <span className="await-row-status">{status}</span>
      {request !== null && open && (
        <button
          type="button"
          className="button button-icon"
          aria-label={`Actions for ${title}`}
          disabled={action.pending}
          onClick={(event) => {
            const box = event.currentTarget.getBoundingClientRect();
            menu.open({
              at: { x: box.left, y: box.bottom },
              label: `Actions for ${title}`,
              control: true,
              items: [
                ...MARKS.map(([label, status]) => ({
                  label,
                  onSelect: () =>
                    action.run('pane.await.resolve', { pane_id: child.pane_id, status }),
                })),
                ...(child.attached === true
                  ? [
                      {
                        label: 'Stop waiting for this session',
                        onSelect: () => action.run('pane.await.detach', { pane_id: child.pane_id }),
                      },
                    ]
                  : []),
              ],
            });
          }}
        >
          <More size={14} />
        </button>
      )}
      {action.error !== null && (
        <span className="block-row-error" role="alert">
          {action.error}
        </span>
      )}
    </li>
  );
}

export function AwaitBanner({
  pane,
  request,
  childExited,
}: {
  pane: Pane;
  request?: ControlRequester | null;
  /** A child still running in the hold whose pane is gone or stopped. */
  childExited?: (paneId: string) => boolean;
}) {
  const requester = useBannerRequest(request, 'agent');
  const awaiting = paneAwait(pane);
  const ready = isHoldReady(pane);
  const line = awaiting?.state === 'holding' ? holdLine(awaiting, ready) : null;
  const release = useBannerAction(requester, `release:${pane.id}:${line ?? ''}`);
  const [asking, setAsking] = useState(false);
  if (awaiting === null || line === null) return null;
  return (
    <Banner
      label="On hold"
      glyph={<Hourglass size={14} />}
      testId="await-banner"
      error={release.error}
      actions={
        requester !== null && !ready ? (
          <button
            type="button"
            className="button"
            disabled={release.pending}
            onClick={() => setAsking(true)}
          >
            Stop waiting
          </button>
        ) : undefined
      }
    >
      <span>{line}</span>
      <ul className="block-rows await-rows">
        {awaiting.children.map((child) => (
          <ChildRow
            key={child.pane_id}
            parent={pane}
            child={child}
            request={requester}
            childExited={childExited}
          />
        ))}
      </ul>
      {asking && (
        <ConfirmDialog
          title="Stop waiting?"
          body={STOP_WAITING_BODY}
          confirmLabel="Stop waiting"
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            release.run('pane.await.release', { pane_id: pane.id });
          }}
        />
      )}
    </Banner>
  );
}
