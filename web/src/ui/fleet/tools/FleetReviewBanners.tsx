// One banner per member where shared skills or plugins wait for approval, each opening the review
// of that machine. The open review is kept above the banner list, so it stays while its banner
// disappears as the rows are approved.

import { useMemo, useState } from 'react';
import type { DaemonInfo } from '../../../core/hello';
import type { MachineRequests } from '../../../machines/pool';
import {
  machineWaiting,
  parseTakeUpdates,
  reviewRows,
  reviewSourceOf,
  type ReviewRow,
  type ReviewSource,
  type ReviewTarget,
  type Send,
} from '../../../fleet/capReview';
import { waitingLine } from '../../../fleet/capReviewWords';
import {
  fleetContentCapabilities,
  type CapMember,
  type CapMemberRow,
  type ContentCapability,
} from '../../../fleet/fleetCaps';
import type { MergedRecord } from '../../../workspaces/carrier';
import { FleetReviewDialog as ToolsReviewDialog } from './FleetReviewDialog';
import './capReview.css';

export interface MemberReview {
  member: CapMember;
  rows: ReviewRow[];
  source: ReviewSource | null;
  takeUpdates: boolean | undefined;
}

/** A request path on a member's own connection, as the review sends on it. */
export const sendOf =
  (requests: MachineRequests): Send =>
  (type, params) =>
    requests.request(type as Parameters<MachineRequests['request']>[0], params);

/** Each member's waiting rows with its review source, for members that load shared content. */
export function memberReviews(
  members: readonly CapMember[],
  rows: readonly CapMemberRow[],
  caps: readonly ContentCapability[],
  requestsFor: ((clientId: string) => MachineRequests) | undefined,
): MemberReview[] {
  return members.flatMap((member): MemberReview[] => {
    if (member.tooOld || member.contentTooOld || member.entries === undefined) return [];
    const row = rows.find((r) => r.clientId === member.clientId);
    const hello: DaemonInfo | null = row?.hello ?? null;
    const send =
      requestsFor === undefined || member.clientId === null
        ? null
        : sendOf(requestsFor(member.clientId));
    return [
      {
        member,
        rows: reviewRows(member.entries, caps),
        source: reviewSourceOf(member, send, hello),
        takeUpdates: parseTakeUpdates(row?.updates),
      },
    ];
  });
}

/**
 * The other machines a review can also approve on: approvable ones where one of the reviewed
 * skills or plugins waits too (the machine that shared them has nothing to approve).
 */
export function alsoTargets(
  reviews: readonly MemberReview[],
  reviewed: MemberReview,
): ReviewTarget[] {
  const keys = new Set(reviewed.rows.map((r) => r.key));
  return reviews.flatMap((r) =>
    r === reviewed || r.source === null || !r.rows.some((row) => keys.has(row.key))
      ? []
      : [r.source.target],
  );
}

export function FleetReviewBanners(props: {
  record: MergedRecord;
  members: readonly CapMember[];
  rows: readonly CapMemberRow[];
  requestsFor?: (clientId: string) => MachineRequests;
}) {
  const caps = useMemo(() => fleetContentCapabilities(props.record.fields), [props.record]);
  const reviews = useMemo(
    () => memberReviews(props.members, props.rows, caps, props.requestsFor),
    [props.members, props.rows, caps, props.requestsFor],
  );
  const [open, setOpen] = useState<string | null>(null);
  const opened = reviews.find((r) => r.member.machineId === open);
  const nameOf = (id: string) => props.members.find((m) => m.machineId === id)?.name ?? null;
  const waiting = reviews.filter((r) => r.rows.length > 0);
  if (waiting.length === 0 && opened === undefined) return null;
  return (
    <>
      {opened?.source != null && (
        <ToolsReviewDialog
          source={opened.source}
          rows={opened.rows}
          also={alsoTargets(reviews, opened)}
          takeUpdates={opened.takeUpdates}
          nameOf={nameOf}
          onClose={() => setOpen(null)}
        />
      )}
      <div className="cap-review-banners">
        {waiting.map((r) => (
          <ReviewBanner
            key={r.member.machineId}
            review={r}
            onOpen={() => setOpen(r.member.machineId)}
          />
        ))}
      </div>
    </>
  );
}

/** The banner of one machine: what waits there, and "Review {n}…" or why it cannot be. */
export function ReviewBanner(props: { review: MemberReview; onOpen: () => void }) {
  const { member, rows, source } = props.review;
  const w = machineWaiting(rows);
  const freshKinds = (['skill', 'plugin'] as const).filter((k) =>
    rows.some((r) => r.kind === k && !r.newVersion),
  );
  return (
    <div className="fleet-tool-banner" role="status">
      <p className="fleet-tool-line">
        {waitingLine({ fresh: w.fresh, versions: w.versions, freshKinds }, member.name)}
      </p>
      {source !== null ? (
        <button type="button" className="button" onClick={props.onOpen}>
          Review {rows.length}…
        </button>
      ) : (
        <span className="fleet-tool-line">{member.approveBlocked ?? 'not connected'}</span>
      )}
    </div>
  );
}
