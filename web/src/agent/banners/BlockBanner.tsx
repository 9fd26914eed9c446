// Blocking between sessions: the hold banner while blockers are pending, the quiet lines above
// the message box (blockers released or pending, sessions this one blocks), and the session
// names that open exactly the pane they name. Removing a blocker ends this dependency only;
// the other session is never touched, and opening a name changes nothing.

import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { usePaneFocus } from '../../sessions/paneFocus';
import { LockGlyph } from '../../ui/kit/glyphs';
import { Banner, useBannerAction, useBannerRequest } from './Banner';
import {
  blockHoldLine,
  blockLines,
  blockerName,
  heldBlockers,
  readBlockHold,
  type Blocker,
} from './blocks';

export const UNAVAILABLE = 'unavailable';
export const ANOTHER_SESSION = 'another session';

/**
 * A button that opens exactly that pane, named by its title; the title and "unavailable" when
 * the entry says so or the tree no longer holds the pane; plain text outside a shell.
 */
export function SessionName({
  paneId,
  title,
  unavailable = false,
}: {
  paneId: string;
  title: string;
  unavailable?: boolean;
}) {
  const focus = usePaneFocus();
  if (focus === null) return <span className="session-name">{title}</span>;
  if (unavailable || focus.find(paneId) === null) {
    return (
      <span className="session-name" data-unavailable="true">
        {title} <span className="session-name-unavailable">{UNAVAILABLE}</span>
      </span>
    );
  }
  return (
    <button type="button" className="session-name-link" onClick={() => focus.focus(paneId)}>
      {title}
    </button>
  );
}

function useBlockerTitle(blocker: Blocker): string {
  const focus = usePaneFocus();
  return blockerName(blocker, focus?.find(blocker.paneId)?.title);
}

/** One blocker with its Remove; the refusal of its removal stays with it. */
function BlockerRow({
  pane,
  blocker,
  request,
  lead,
  removeName,
}: {
  pane: Pane;
  blocker: Blocker;
  request: ControlRequester | null;
  lead?: string;
  removeName: (title: string) => string;
}) {
  const title = useBlockerTitle(blocker);
  const action = useBannerAction(request, `block:${pane.id}:${blocker.paneId}:${blocker.state}`);
  return (
    <li className="block-row" data-state={blocker.state}>
      {lead !== undefined && <span className="block-row-lead">{lead} </span>}
      <SessionName paneId={blocker.paneId} title={title} unavailable={blocker.unavailable} />
      {request !== null && (
        <button
          type="button"
          className="button block-row-remove"
          aria-label={removeName(title)}
          disabled={action.pending}
          onClick={() =>
            action.run('pane.block.remove', { pane_id: pane.id, target_pane_id: blocker.paneId })
          }
        >
          Remove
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

const asBlocker = (title: string) => `Remove ${title} as a blocking session`;
const fromHistory = (title: string) => `Remove ${title} from this session's history`;

export function BlockBanner({ pane, request }: { pane: Pane; request?: ControlRequester | null }) {
  const requester = useBannerRequest(request, 'agent');
  const remaining = readBlockHold(pane.block_hold);
  if (remaining === null) return null;
  const blockers = heldBlockers(pane);
  return (
    <Banner label="Blocked" glyph={<LockGlyph size={14} />} testId="block-banner">
      <span>{blockHoldLine(remaining)}</span>
      {blockers.length > 0 && (
        <ul className="block-rows">
          {blockers.map((blocker) => (
            <BlockerRow
              key={blocker.paneId}
              pane={pane}
              blocker={blocker}
              request={requester}
              removeName={asBlocker}
            />
          ))}
        </ul>
      )}
    </Banner>
  );
}

function BlocksLine({ paneId }: { paneId: string }) {
  const found = usePaneFocus()?.find(paneId) ?? null;
  return (
    <li className="block-row" data-state="blocks">
      <span className="block-row-lead">blocks </span>
      {found === null ? (
        <span className="session-name">{ANOTHER_SESSION}</span>
      ) : (
        <SessionName paneId={paneId} title={found.title} />
      )}
    </li>
  );
}

/** The quiet lines above the message box; nothing while there are none. */
export function BlockStrip({ pane, request }: { pane: Pane; request?: ControlRequester | null }) {
  const requester = useBannerRequest(request, 'agent');
  const lines = blockLines(pane);
  if (lines.length === 0) return null;
  return (
    <ul className="block-strip" aria-label="Blocking" data-testid="block-strip">
      {lines.map((line) =>
        line.kind === 'blocks' ? (
          <BlocksLine key={`blocks:${line.paneId}`} paneId={line.paneId} />
        ) : (
          <BlockerRow
            key={`by:${line.blocker.paneId}`}
            pane={pane}
            blocker={line.blocker}
            request={requester}
            lead={line.kind === 'released' ? 'was blocked by' : 'blocked by'}
            removeName={line.kind === 'released' ? fromHistory : asBlocker}
          />
        ),
      )}
    </ul>
  );
}
