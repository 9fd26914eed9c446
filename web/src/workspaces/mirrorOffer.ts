// The Add workspace sheet's offer to add the same folder on a second machine. Every other machine
// is asked at once for the typed folder's parent; the offer goes to the first machine in list
// order whose listing holds the folder, never merely the fastest. An answer counts only for the
// folder it was asked about, and the switch only for the machine and folder it was turned on for.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { parentPath, parseFolderListing } from '../core/controlRequester';
import { errorText } from '../core/text';
import type { MirrorTarget } from '../machines/mirrorTargets';

/** The wait after the last keystroke before the other machines are asked. */
export const MIRROR_DEBOUNCE_MS = 300;

export type CreateOn = (machineId: string, name: string, cwd: string) => Promise<unknown>;

/** Exactly what a second-machine add sent, and why it failed, so a retry sends the same. */
export interface MirrorFailure {
  machineId: string;
  machineName: string;
  name: string;
  cwd: string;
  reason: string;
}

export interface MirrorOffer {
  /** The machine offered for the folder typed now, or none. */
  machine: { id: string; name: string } | null;
  on: boolean;
  setOn: (on: boolean) => void;
  failure: MirrorFailure | null;
  /** After the local add: adds there only when the switch is on for this very folder. */
  run: (name: string, cwd: string) => Promise<boolean>;
  /** Asks the failed machine again for the same workspace; never adds here again. */
  retry: () => Promise<boolean>;
}

const withoutTrailing = (path: string) => path.replace(/[\\/]+$/, '');

/** Whether a listing reply holds an entry at exactly the folder. */
export function listingHolds(reply: unknown, folder: string): boolean {
  const listing = parseFolderListing(reply);
  const wanted = withoutTrailing(folder);
  return listing !== null && listing.entries.some((e) => e.file !== true && e.path === wanted);
}

/**
 * The offered machine's index from the answers so far, in list order: the first that holds the
 * folder once every machine before it has answered; none while an earlier one is still out.
 */
export function offeredIndex(answers: readonly (boolean | undefined)[]): number | null {
  for (const [i, holds] of answers.entries()) {
    if (holds === undefined) return null;
    if (holds) return i;
  }
  return null;
}

interface Answers {
  path: string;
  mirrors: readonly MirrorTarget[];
  holds: (boolean | undefined)[];
}

export function useMirrorOffer(
  mirrors: readonly MirrorTarget[],
  target: string,
  pathReady: boolean,
  onCreateOn: CreateOn,
  debounceMs = MIRROR_DEBOUNCE_MS,
): MirrorOffer {
  const [answers, setAnswers] = useState<Answers | null>(null);
  const [switchFor, setSwitchFor] = useState<{ machineId: string; path: string } | null>(null);
  const [failure, setFailure] = useState<MirrorFailure | null>(null);
  const parent = pathReady ? parentPath(target) : null;

  useEffect(() => {
    if (parent === null || mirrors.length === 0) return undefined;
    let current = true;
    const holds: (boolean | undefined)[] = mirrors.map(() => undefined);
    const timer = setTimeout(() => {
      setAnswers({ path: target, mirrors, holds: [...holds] });
      // A new question starts the switch off again.
      setSwitchFor(null);
      // All at once: one machine that is off must not hold the others behind its timeout.
      mirrors.forEach((mirror, i) => {
        void mirror
          .request('fs.list', { path: parent })
          .then(
            (reply) => listingHolds(reply, target),
            () => false,
          )
          .then((found) => {
            if (!current) return;
            holds[i] = found;
            setAnswers({ path: target, mirrors, holds: [...holds] });
          });
      });
    }, debounceMs);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [mirrors, target, parent, debounceMs]);

  // Only an answer about the folder typed now, from the machines given now, makes an offer.
  const fresh =
    answers !== null && parent !== null && answers.path === target && answers.mirrors === mirrors;
  const index = fresh ? offeredIndex(answers.holds) : null;
  const offered = index === null ? undefined : mirrors[index];
  const machineId = offered?.id;
  const machineName = offered?.name;
  const machine = useMemo(
    () =>
      machineId === undefined || machineName === undefined
        ? null
        : { id: machineId, name: machineName },
    [machineId, machineName],
  );
  const on = machine !== null && switchFor?.machineId === machine.id && switchFor.path === target;

  const latest = useRef({ machine, on, target, onCreateOn, failure });
  useEffect(() => {
    latest.current = { machine, on, target, onCreateOn, failure };
  });

  const setOn = useCallback((next: boolean) => {
    const { machine: m, target: path } = latest.current;
    setSwitchFor(next && m !== null ? { machineId: m.id, path } : null);
  }, []);

  const attempt = useCallback(async (sent: Omit<MirrorFailure, 'reason'>) => {
    try {
      await latest.current.onCreateOn(sent.machineId, sent.name, sent.cwd);
    } catch (refused) {
      const failed = { ...sent, reason: errorText(refused) };
      latest.current.failure = failed;
      setFailure(failed);
      return false;
    }
    latest.current.failure = null;
    setFailure(null);
    return true;
  }, []);

  const run = useCallback(
    async (name: string, cwd: string) => {
      const { machine: m, on: switched, target: path } = latest.current;
      if (m === null || !switched || cwd !== path) return true;
      return attempt({ machineId: m.id, machineName: m.name, name, cwd });
    },
    [attempt],
  );

  const retry = useCallback(async () => {
    const failed = latest.current.failure;
    if (failed === null) return true;
    return attempt({
      machineId: failed.machineId,
      machineName: failed.machineName,
      name: failed.name,
      cwd: failed.cwd,
    });
  }, [attempt]);

  return { machine, on, setOn, failure, run, retry };
}
