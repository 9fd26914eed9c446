// The offer under a project group's head that spans machines, is joined by a repository origin
// and is not shared yet: share it, so its rules are the same on every machine. Nothing is read
// to draw it; Review reads every member and opens the review.

import { useEffect, useRef, useState } from 'react';
import type { Workspace } from '../../../core/types/machineState';
import type { RequestType } from '../../../core/protocol';
import { notConnectedAll } from '../../../machines/fleetWords';
import {
  differLine,
  joinNames,
  offerBlock,
  permissionBlock,
  shareQuestions,
  type MemberAccess,
} from '../../../workspaces/shareMerge';
import {
  memberPrefs,
  pruneShareOffers,
  readShareMembers,
  shareOfferKey,
} from '../../../workspaces/shareRun';
import {
  closeShareReview,
  currentShareReview,
  openShareReview,
  reopenShareReview,
} from './shareReview';
import './share.css';

export interface ShareOfferMember {
  machineId: string;
  machineName: string;
  workspace: Workspace;
  live: boolean;
  canWorkspace: boolean;
  canMachine: boolean;
  /** Present only while live. */
  request?: (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;
}

// Device flags live in web storage, or in memory when storage refuses.
const memory = new Map<string, string>();
function storedKeys(): string[] {
  try {
    return Object.keys(window.localStorage);
  } catch {
    return [...memory.keys()];
  }
}
function isSet(key: string): boolean {
  try {
    return window.localStorage.getItem(key) !== null || memory.has(key);
  } catch {
    return memory.has(key);
  }
}
function setFlag(key: string): void {
  try {
    window.localStorage.setItem(key, '1');
  } catch {
    memory.set(key, '1');
  }
}
function removeFlag(key: string): void {
  memory.delete(key);
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Memory only.
  }
}

/** What of a member's tree a review was read with; a change of it reopens the review. */
function treeFields(m: ShareOfferMember): string {
  const w = m.workspace;
  return JSON.stringify([
    m.machineId,
    w.id,
    w.project?.id ?? null,
    w.name,
    w.quillet ?? null,
    w.needs_gpu === true,
    w.needs_windows_chrome === true,
  ]);
}

export function ShareOffer(props: {
  groupKey: string;
  groupKeys: readonly string[];
  name: string;
  members: readonly ShareOfferMember[];
}) {
  const { members } = props;
  const [dismissed, setDismissed] = useState(() => isSet(shareOfferKey(props.groupKey)));
  const [reading, setReading] = useState(false);
  const [block, setBlock] = useState<string | null>(null);
  const review = useRef<HTMLButtonElement | null>(null);
  // The tree fields the open review was read with, per machine.
  const readWith = useRef<Map<string, string> | null>(null);
  const fields = members.map(treeFields);
  const signature = JSON.stringify(fields);
  const latest = useRef({ members, groupKey: props.groupKey });
  useEffect(() => {
    latest.current = { members, groupKey: props.groupKey };
  });
  useEffect(() => {
    const seen = readWith.current;
    const open = currentShareReview();
    if (seen === null || open === null || open.groupKey !== latest.current.groupKey || open.running)
      return;
    const now = latest.current.members;
    const changed = now.find((m) => seen.get(m.machineId) !== treeFields(m));
    if (changed === undefined && now.length === seen.size) return;
    readWith.current = new Map(now.map((m) => [m.machineId, treeFields(m)]));
    const version = open.version;
    void readShareMembers(
      now.map((m) => ({
        machineId: m.machineId,
        machineName: m.machineName,
        workspace: m.workspace,
        request:
          m.request ?? (() => Promise.reject(new Error(`${m.machineName} is not connected`))),
      })),
    ).then((read) => {
      // A reopen read whose review was replaced or closed meanwhile is dropped.
      if (currentShareReview()?.version !== version) return;
      if ('error' in read) {
        closeShareReview();
        setBlock(read.error);
        return;
      }
      const who = changed?.machineName ?? joinNames(now.map((m) => m.machineName));
      reopenShareReview(
        latest.current.groupKey,
        read.members,
        `Something changed on ${who} since you opened this review.`,
      );
    });
  }, [signature]);
  if (dismissed || members.length < 2) return null;

  const notNow = () => {
    for (const key of pruneShareOffers(storedKeys(), props.groupKeys, props.groupKey))
      removeFlag(key);
    setFlag(shareOfferKey(props.groupKey));
    setDismissed(true);
  };
  const away = members.filter((m) => !m.live || m.request === undefined);
  let line: string;
  let under: string | null = null;
  if (away.length > 0) {
    line = `${notConnectedAll(away.map((m) => ({ name: m.machineName })))}; the offer comes back when ${away.length === 1 ? 'it is' : 'they are'}.`;
  } else {
    line = `Share this workspace across machines? Its rules would be the same on ${joinNames(members.map((m) => m.machineName))}.`;
    const access = (m: ShareOfferMember): MemberAccess => ({
      workspace: m.canWorkspace,
      machine: m.canMachine,
    });
    under =
      offerBlock(members.map((m) => ({ machineName: m.machineName, access: access(m) }))) ??
      block ??
      differLine(
        shareQuestions(
          members.map((m) => ({
            machineId: m.machineId,
            machineName: m.machineName,
            workspace: m.workspace,
            prefs: memberPrefs(m.workspace.id),
          })),
        ),
      );
  }
  const blocked =
    away.length === 0 &&
    under !== null &&
    (under === block || under.startsWith('Sharing this workspace needs'));

  const onReview = () => {
    if (reading) return;
    setReading(true);
    setBlock(null);
    void readShareMembers(
      members.map((m) => ({
        machineId: m.machineId,
        machineName: m.machineName,
        workspace: m.workspace,
        request: m.request!,
      })),
    ).then((read) => {
      setReading(false);
      if ('error' in read) {
        setBlock(read.error);
        return;
      }
      const access = new Map(
        members.map((m) => [m.machineId, { workspace: m.canWorkspace, machine: m.canMachine }]),
      );
      const stop = permissionBlock(read.members, access);
      if (stop !== null) {
        setBlock(stop);
        return;
      }
      readWith.current = new Map(members.map((m) => [m.machineId, treeFields(m)]));
      openShareReview({
        groupKey: props.groupKey,
        name: props.name,
        members: read.members,
        returnFocus: review.current,
      });
    });
  };

  return (
    <div className="share-offer" role="group" aria-label={`Share ${props.name}`}>
      <p className="share-offer-line">{line}</p>
      {under !== null && <p className="share-offer-under">{under}</p>}
      <div className="share-offer-actions">
        {away.length === 0 && !blocked && (
          <button
            ref={review}
            type="button"
            className="button"
            disabled={reading}
            aria-busy={reading || undefined}
            onClick={onReview}
          >
            Review
          </button>
        )}
        <button type="button" className="button" onClick={notNow}>
          Not now
        </button>
      </div>
    </div>
  );
}
