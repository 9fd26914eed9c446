// The content half of Approve on all machines: a shared skill or plugin's file list read from the
// first machine that will approve it and verified against the field's digest and its claims, the
// commands of a hook plugin read from that list, and the sentence of what each machine loads.
// Approve waits until all of it is read and checked.

import { useMemo, useState } from 'react';
import type { MachineRequests } from '../../../machines/pool';
import { useManifest, type ManifestFile, type ManifestRead } from '../../../fleet/capDigests';
import { contentFileReaderOf, manifestReaderOf } from '../../../fleet/capContentReads';
import { hookCommandsReader, isHookName, needsHookCommands } from '../../../fleet/capHooks';
import type { CapMember, ContentCapability } from '../../../fleet/fleetCaps';
import type { HookRead } from '../../../settings/hookDiff';
import { FLEET_HOOK_WORDS } from './hookCommandWords';
import { HookCommandsView, useHookCommands } from '../../settings/extensions/HookCommandsView';
import { ManifestList } from './ManifestList';

export interface ContentConfirm {
  manifest: ManifestRead | null;
  /** The hook commands' read; null when the item runs none. */
  hook: HookRead | null;
  /** The verified list disagrees with the field's file count, total size or executable count. */
  claimsDiffer: boolean;
  ready: boolean;
  readAgain: () => void;
}

const claimsOf = (files: readonly ManifestFile[]) => ({
  files: files.length,
  size: files.reduce((n, f) => n + f.size, 0),
  exec: files.filter((f) => f.exec).length,
});

/** Whether a verified list is the one the field describes. */
export function matchesClaims(cap: ContentCapability, files: readonly ManifestFile[]): boolean {
  const got = claimsOf(files);
  return got.files === cap.files && got.size === cap.size && got.exec === cap.exec;
}

/**
 * Reads the field's file list (and a hook's commands) from `from`, the first member an approval
 * goes to; nothing is read for a server or without such a member.
 */
export function useContentConfirm(
  cap: ContentCapability | null,
  from: CapMember | undefined,
  requestsFor: ((clientId: string) => MachineRequests) | undefined,
): ContentConfirm {
  const clientId = from?.clientId ?? null;
  const requests = useMemo(
    () => (clientId === null || requestsFor === undefined ? null : requestsFor(clientId)),
    [clientId, requestsFor],
  );
  return useContentCheck(cap, clientId ?? '', requests);
}

/**
 * Reads and checks the field's file list (and a hook's commands) on the machine `requests`
 * reaches, which `scope` names; nothing is read for a server or without `requests`.
 */
export function useContentCheck(
  cap: ContentCapability | null,
  scope: string,
  requests: MachineRequests | null,
): ContentConfirm {
  const [attempt, setAttempt] = useState(0);
  const readList = useMemo(
    () => (cap === null || requests === null ? null : manifestReaderOf(requests)),
    [cap, requests],
  );
  const manifest = useManifest(cap?.digest ?? null, readList, scope, attempt);
  const files = manifest?.state === 'ok' ? manifest.files : null;
  const claimsDiffer = cap !== null && files !== null && !matchesClaims(cap, files);
  const hooked =
    cap !== null && files !== null && needsHookCommands(cap.kind, cap.name, files, cap.hook);
  const reader = useMemo(
    () =>
      !hooked || files === null || requests === null
        ? null
        : hookCommandsReader(contentFileReaderOf(requests), files),
    [hooked, files, requests],
  );
  const paths = useMemo(
    () => (hooked && files !== null ? files.map((f) => f.path) : null),
    [hooked, files],
  );
  const hook = useHookCommands(
    reader,
    hooked ? (cap?.digest ?? null) : null,
    paths,
    cap !== null && isHookName(cap.name),
    attempt,
  );
  const ready = files !== null && !claimsDiffer && (!hooked || hook?.state === 'ok');
  return {
    manifest,
    hook: hooked ? hook : null,
    claimsDiffer,
    ready,
    readAgain: () => setAttempt(attempt + 1),
  };
}

/** "{n} file(s), {k} executable" or "{n} file(s), none of them executable". */
export function loadsLine(files: readonly ManifestFile[]): string {
  const n = files.length;
  const exec = files.filter((f) => f.exec).length;
  const count = `${n} ${n === 1 ? 'file' : 'files'}`;
  const marks = exec === 0 ? 'none of them executable' : `${exec} executable`;
  return `Each machine loads ${count}, ${marks}, in the agent sessions Tarvo starts there.`;
}

/** What the confirm shows of a skill or plugin: the sentence, the list and the hook commands. */
export function ContentConfirmBody(props: {
  confirm: ContentConfirm;
  from: CapMember | undefined;
}) {
  const { confirm } = props;
  if (props.from === undefined) return null;
  const files = confirm.manifest?.state === 'ok' ? confirm.manifest.files : null;
  return (
    <>
      {files !== null && <p className="dialog-body">{loadsLine(files)}</p>}
      <ContentChecks confirm={confirm} lineClass="dialog-body" />
    </>
  );
}

/** The verified list, a mismatch with the claims and the hook commands, as read so far. */
export function ContentChecks(props: { confirm: ContentConfirm; lineClass: string }) {
  const { confirm } = props;
  return (
    <>
      <ManifestList read={confirm.manifest} onReadAgain={confirm.readAgain} />
      {confirm.claimsDiffer && (
        <p className={`${props.lineClass} fleet-tool-warn`} role="alert">
          The files do not match what was shared, so they cannot be approved.
        </p>
      )}
      {confirm.hook !== null && !confirm.claimsDiffer && (
        <HookCommandsView
          read={confirm.hook}
          onRetry={confirm.readAgain}
          words={FLEET_HOOK_WORDS}
        />
      )}
    </>
  );
}
