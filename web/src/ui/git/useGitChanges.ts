// The changes sheet's reads: the list of changed files, read again when the refresh key changes
// (at once until a read has succeeded, then 400 ms after the last change, so a burst of saves is
// one request), and the selected file's diff. Answers for a superseded key are dropped.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { ControlError, isUnsupportedRefusal } from '../../core/controlError';
import type { ControlRequester } from '../../core/controlRequester';
import { errorText } from '../../core/text';
import type { GitTarget } from '../../git/gitActions';
import {
  readFileDiff,
  readGitChanges,
  type GitChanges,
  type GitFileDiff,
  type GitList,
} from '../../git/gitAnswers';

export const REFRESH_DEBOUNCE_MS = 400;
export const CHANGES_TOO_OLD = "This machine's daemon is too old to list changes; update it.";
export const DIFF_TOO_OLD = "This machine's daemon is too old to show diffs; update it.";
const UNREADABLE = 'The daemon sent an answer this app cannot read.';

export interface ChangesState {
  changes: GitChanges | null;
  error: string | null;
}

const codeOf = (error: unknown) => (error instanceof ControlError ? error.code : null);

export function useGitChangesList(
  request: ControlRequester,
  target: GitTarget,
  refreshKey: string,
): ChangesState {
  const [state, setState] = useState<ChangesState>({ changes: null, error: null });
  const succeeded = useRef(false);
  const turn = useRef(0);
  const targetKey = JSON.stringify(target);
  const live = useRef({ request, target });
  useLayoutEffect(() => {
    live.current = { request, target };
  });
  useEffect(() => {
    turn.current += 1;
    const mine = turn.current;
    const read = () => {
      const { request: ask, target: where } = live.current;
      ask('git.changes', { ...where }).then(
        (reply) => {
          if (mine !== turn.current) return;
          const changes = readGitChanges(reply);
          if (changes === null) {
            setState((s) => ({ ...s, error: UNREADABLE }));
            return;
          }
          succeeded.current = true;
          setState({ changes, error: null });
        },
        (error: unknown) => {
          if (mine !== turn.current) return;
          setState((s) => ({
            ...s,
            error: isUnsupportedRefusal(error) ? CHANGES_TOO_OLD : errorText(error),
          }));
        },
      );
    };
    if (!succeeded.current) {
      read();
      return undefined;
    }
    const timer = setTimeout(read, REFRESH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [targetKey, refreshKey]);
  useEffect(
    () => () => {
      turn.current += 1;
    },
    [],
  );
  return state;
}

export interface FileChoice {
  path: string;
  /** The working tree's list, or the commit the file belongs to. */
  list?: GitList;
  commit?: string;
}

export type DiffState =
  | { kind: 'idle' }
  | { kind: 'loading' }
  | { kind: 'denied' }
  | { kind: 'error'; message: string }
  | { kind: 'ready'; diff: GitFileDiff; choice: FileChoice; stale: boolean };

/**
 * The diff of the chosen file. Another file shows loading and asks at once; a new refresh key
 * for the file on screen keeps its diff and asks after 400 ms (never for a commit, which does not
 * change). Without the "workspace" scope, or on "forbidden", contents are denied; "not_found"
 * while a diff is shown marks it stale.
 */
export function useGitDiff(
  request: ControlRequester,
  target: GitTarget,
  choice: FileChoice | null,
  refreshKey: string,
  denied: boolean,
): DiffState {
  const choiceKey =
    choice === null ? '' : JSON.stringify([choice.path, choice.list, choice.commit]);
  // What was read, and for which file: another file reads as loading until its answer.
  const [got, setGot] = useState<{ key: string; state: DiffState } | null>(null);
  const shown = useRef(got);
  const turn = useRef(0);
  const live = useRef({ request, target, choice });
  useLayoutEffect(() => {
    shown.current = got;
    live.current = { request, target, choice };
  });
  const targetKey = JSON.stringify(target);
  useEffect(() => {
    turn.current += 1;
    const mine = turn.current;
    const { choice: picked } = live.current;
    if (picked === null || denied) return undefined;
    const held = shown.current;
    const keep = held !== null && held.key === choiceKey && held.state.kind === 'ready';
    const read = () => {
      const { request: ask, target: where } = live.current;
      const params: Record<string, unknown> = { ...where, path: picked.path };
      if (picked.commit !== undefined) params.commit = picked.commit;
      else params.list = picked.list;
      ask('git.diff', params).then(
        (reply) => {
          if (mine !== turn.current) return;
          const diff = readFileDiff(reply);
          setGot({
            key: choiceKey,
            state:
              diff === null
                ? { kind: 'error', message: UNREADABLE }
                : { kind: 'ready', diff, choice: picked, stale: false },
          });
        },
        (error: unknown) => {
          if (mine !== turn.current) return;
          const code = codeOf(error);
          const before = shown.current;
          if (code === 'forbidden') setGot({ key: choiceKey, state: { kind: 'denied' } });
          else if (
            code === 'not_found' &&
            before?.key === choiceKey &&
            before.state.kind === 'ready'
          )
            setGot({ key: choiceKey, state: { ...before.state, stale: true } });
          else
            setGot({
              key: choiceKey,
              state: {
                kind: 'error',
                message: isUnsupportedRefusal(error) ? DIFF_TOO_OLD : errorText(error),
              },
            });
        },
      );
    };
    if (keep) {
      if (picked.commit !== undefined) return undefined;
      const timer = setTimeout(read, REFRESH_DEBOUNCE_MS);
      return () => clearTimeout(timer);
    }
    read();
    return undefined;
  }, [choiceKey, targetKey, refreshKey, denied]);
  useEffect(
    () => () => {
      turn.current += 1;
    },
    [],
  );
  if (choice === null) return { kind: 'idle' };
  if (denied) return { kind: 'denied' };
  return got !== null && got.key === choiceKey ? got.state : { kind: 'loading' };
}
