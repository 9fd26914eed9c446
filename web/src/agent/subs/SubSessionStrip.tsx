// The sub-session strip: a parent's children with their status and a Disconnect over a lasting
// link, or a child's line back to its parent.

import { useState, type MouseEvent } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import {
  childRowParts,
  joinRowStatus,
  latestOutcome,
  liveStateText,
  doneNotVerified,
  isWorkingNow,
  type AwaitChild,
} from '../../sessions/awaits';
import { usePaneFocus, type PaneFound, type PaneFocusApi } from '../../sessions/paneFocus';
import { waitForChild, waitForChildLabel, waitForChildReason } from '../../sessions/pickers';
import { useContextMenu } from '../../ui/kit/ContextMenu';
import { ConfirmDialog } from '../../ui/kit/DialogShell';
import { Spinner } from '../../ui/kit/glyphs';
import { SessionName } from '../banners/BlockBanner';
import { useBannerRequest } from '../banners/Banner';
import { ReportHistory } from './ReportHistory';
import {
  childDisconnectOffered,
  errorLine,
  parentDisconnectOffered,
  subSessionRows,
  type ChildFacts,
  type SubSessionRow,
} from './subSessions';

const parentOf = (pane: Pane): string | undefined => {
  const links = pane.links as { parent?: { pane_id?: unknown } } | undefined;
  const id = links?.parent?.pane_id;
  if (typeof id === 'string' && id !== '') return id;
  return typeof pane.awaited_by === 'string' && pane.awaited_by !== ''
    ? pane.awaited_by
    : undefined;
};

export function parentPaneOf(pane: Pane): string | undefined {
  return parentOf(pane);
}

/** What the tally needs of each child, from its row and the tree. */
export function childFacts(row: SubSessionRow, found: PaneFound | null): ChildFacts {
  const exited = found?.status === 'exited';
  const entry: AwaitChild = row.awaiting ?? { pane_id: row.paneId, status: 'running' };
  const outcome = latestOutcome(found?.report ?? null, entry).status;
  const facts: ChildFacts = {
    unverified: doneNotVerified(outcome, found?.assignment_state ?? null),
    waiting: found?.state === 'waiting',
    exited,
    workingNow: isWorkingNow(found?.state, exited),
  };
  if (outcome !== 'running' || row.awaiting !== undefined) facts.outcome = outcome;
  return facts;
}

function statusOf(row: SubSessionRow, found: PaneFound | null, focus: PaneFocusApi | null) {
  if (row.awaiting !== undefined)
    return childRowParts({
      entry: row.awaiting,
      exited: found?.status === 'exited',
      available: found !== null || focus === null,
      ...(found?.state !== undefined ? { live: found.state } : {}),
      report: found?.report ?? null,
      waitsForParent: found?.waitsForParent === true,
      settled: found?.settled === true,
      assignment: found?.assignment_state ?? null,
    });
  if (found === null)
    return { primary: focus === null ? '' : 'not available', tone: 'neutral' as const };
  if (found.waitsForParent === true && found.status !== 'exited')
    return { primary: 'waiting for parent', tone: 'waiting' as const };
  if (found.status === 'exited') return { primary: 'exited', tone: 'neutral' as const };
  return {
    primary: found.state !== undefined ? liveStateText(found.state) : '',
    tone: isWorkingNow(found.state, false) ? ('working' as const) : ('neutral' as const),
  };
}

const refusal = (failure: unknown): string =>
  errorLine(
    failure instanceof Error && failure.message !== ''
      ? failure.message
      : 'The request was refused.',
  );

/**
 * The child row's own menu, "Actions for " and the title, with the one entry that makes this
 * pane wait for the child; it stays in the menu, disabled with the reason, when that cannot be.
 */
function useChildMenu(
  pane: Pane,
  focus: PaneFocusApi | null,
  request: ControlRequester | null,
  setError: (error: string | null) => void,
) {
  const menu = useContextMenu();
  return (event: MouseEvent<HTMLElement>, childId: string, title: string) => {
    if (request === null) return;
    event.preventDefault();
    const find = (id: string) => focus?.find(id) ?? undefined;
    const reason = waitForChildReason(pane, childId, find(childId), find);
    const box = event.currentTarget.getBoundingClientRect();
    // The menu key gives no pointer place: open at the row's corner instead.
    const at =
      event.clientX === 0 && event.clientY === 0
        ? { x: box.left, y: box.bottom }
        : { x: event.clientX, y: event.clientY };
    menu.open({
      label: `Actions for ${title}`,
      at,
      items: [
        {
          label: waitForChildLabel(title),
          disabled: reason !== undefined,
          ...(reason !== undefined ? { description: reason } : {}),
          onSelect: () => {
            setError(null);
            waitForChild(request, pane.id, childId).catch((failure: unknown) =>
              setError(refusal(failure)),
            );
          },
        },
      ],
    });
  };
}

function useDisconnect(request: ControlRequester | null) {
  const [asking, setAsking] = useState<{ child: string; parent: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const confirm = () => {
    if (asking === null || request === null) return;
    const sent = asking;
    setAsking(null);
    setError(null);
    request('pane.link.disconnect', { pane_id: sent.child, parent_pane_id: sent.parent }).catch(
      (failure: unknown) => setError(refusal(failure)),
    );
  };
  const dialog =
    asking === null ? null : (
      <ConfirmDialog
        title="Disconnect these sessions?"
        body="They are no longer shown as a session and its sub-session. Both keep running and keep their conversations."
        confirmLabel="Disconnect"
        onCancel={() => setAsking(null)}
        onConfirm={confirm}
      />
    );
  return { ask: setAsking, error, setError, dialog };
}

export function SubSessionStrip({
  pane,
  section,
  request,
}: {
  pane: Pane;
  section: 'children' | 'parent';
  request?: ControlRequester | null;
}) {
  const focus = usePaneFocus();
  const acting = useBannerRequest(request, 'agent');
  const disconnect = useDisconnect(acting);
  const openMenu = useChildMenu(pane, focus, acting, disconnect.setError);
  if (section === 'parent') {
    const parentId = parentOf(pane);
    if (parentId === undefined) return null;
    const found = focus?.find(parentId) ?? null;
    const title = found?.title ?? 'parent';
    return (
      <div className="sub-strip" data-testid="sub-strip-parent">
        <p className="sub-strip-line">
          <span className="sub-strip-lead">Sub-session</span>
          {found === null ? (
            <span className="work-activity">parent not available</span>
          ) : (
            <button
              type="button"
              className="session-name-link"
              onClick={() => focus?.focus(parentId)}
            >
              Back to {title}
            </button>
          )}
          {found !== null && (
            <span className="work-activity">
              {found.status === 'exited'
                ? 'exited'
                : found.state !== undefined
                  ? liveStateText(found.state)
                  : ''}
            </span>
          )}
          {parentDisconnectOffered(pane, acting !== null) && (
            <button
              type="button"
              className="button button-quiet"
              onClick={() => disconnect.ask({ child: pane.id, parent: parentId })}
            >
              Disconnect from {title}
            </button>
          )}
        </p>
        {disconnect.error !== null && (
          <p className="sub-strip-error" role="alert">
            {disconnect.error}
          </p>
        )}
        {disconnect.dialog}
      </div>
    );
  }
  const rows = subSessionRows(pane);
  return (
    <div className="sub-strip" data-testid="sub-strip">
      <ul className="work-rows" aria-label="Sub-sessions">
        {rows.map((row) => {
          const found = focus?.find(row.paneId) ?? null;
          const title = row.awaiting?.title ?? found?.title ?? 'Sub-session';
          const status = statusOf(row, found, focus);
          const working = isWorkingNow(found?.state, found?.status === 'exited');
          return (
            <li
              key={row.paneId}
              className="work-row"
              data-tone={found === null ? 'neutral' : status.tone}
              data-pane={row.paneId}
              onContextMenu={(event) => openMenu(event, row.paneId, title)}
            >
              <div className="work-row-head">
                <SessionName paneId={row.paneId} title={title} />
                <span className="work-activity" data-tone={status.tone}>
                  {working && <Spinner size={12} />}
                  {joinRowStatus(status)}
                </span>
                {childDisconnectOffered(row, found !== null, acting !== null) && (
                  <button
                    type="button"
                    className="button button-quiet"
                    onClick={() => disconnect.ask({ child: row.paneId, parent: pane.id })}
                  >
                    Disconnect {title}
                  </button>
                )}
              </div>
              <ReportHistory report={found?.report ?? null} title={title} />
            </li>
          );
        })}
      </ul>
      {disconnect.error !== null && (
        <p className="sub-strip-error" role="alert">
          {disconnect.error}
        </p>
      )}
      {disconnect.dialog}
    </div>
  );
}
