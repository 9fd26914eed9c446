// The git menu of a branch chip or a pane header's git line: each action one request to the
// workspace's machine, toasted in git's or the daemon's own words; the branch picker, the guard
// against moving files under a running agent turn, and the git sheet.

import {
  type ReactNode,
  type RefObject,
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { writeText } from '../../core/clipboard';
import type { ControlRequester } from '../../core/controlRequester';
import { isUnsupportedRefusal } from '../../core/controlError';
import { isPlainObject } from '../../core/read';
import { errorText, foreignText } from '../../core/text';
import type { Workspace } from '../../core/types/machineState';
import {
  GIT_ACTION_WORDS,
  GIT_TOO_OLD,
  agentRunningOn,
  gitFacts,
  gitKey,
  gitMenuItems,
  type GitAction,
} from '../../git/gitActions';
import { readBranchListing, type BranchListing } from '../../git/gitAnswers';
import { useScopeDenial } from '../../hooks/scopes';
import { BranchPickerPopover } from '../contextBar/BranchPickerPopover';
import { useContextMenu } from '../kit/ContextMenu';
import { ConfirmDialog } from '../kit/DialogShell';
import { useToasts } from '../kit/toast';
import { GitSheet, type GitSheetMode } from './GitSheet';

export interface GitActionsSource {
  request: ControlRequester;
  workspace: Workspace;
  /** The pane whose header this is; the target only when it runs in a worktree. */
  paneId?: string;
  paneCwd?: string;
}

const MESSAGE_MAX = 600;
const GUARD_BODY =
  'An agent session on this checkout has a turn running, and its files change under it.';

interface Guard {
  question: string;
  button: string;
  go: () => void;
}

export interface GitActions {
  openMenu: () => void;
  busy: boolean;
  openChanges: () => void;
  overlay: ReactNode;
}

export function useGitActions(
  source: GitActionsSource,
  anchor: RefObject<HTMLElement | null>,
): GitActions {
  const now = useRef(source);
  useLayoutEffect(() => {
    now.current = source;
  });
  const menu = useContextMenu();
  const toasts = useToasts();
  const denial = useScopeDenial('workspace');
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const [picker, setPicker] = useState<'switch' | 'create' | null>(null);
  const [listing, setListing] = useState<BranchListing | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const listTurn = useRef(0);
  const [guard, setGuard] = useState<Guard | null>(null);
  const [sheet, setSheet] = useState<GitSheetMode | null>(null);

  const focusBack = () => anchor.current?.focus({ preventScroll: true });

  const run = useCallback(
    async (type: GitAction, extra: Record<string, unknown> = {}) => {
      if (running.current) return;
      const src = now.current;
      const words = GIT_ACTION_WORDS[type];
      running.current = true;
      setBusy(true);
      try {
        const reply = await src.request(type, { ...gitFacts(src).target, ...extra });
        const message =
          isPlainObject(reply) && typeof reply.message === 'string'
            ? foreignText(reply.message, MESSAGE_MAX)
            : '';
        toasts.push(
          message === '' ? { title: words.done } : { title: words.done, detail: message },
        );
      } catch (error) {
        toasts.push({
          title: `${words.name} failed`,
          detail: isUnsupportedRefusal(error)
            ? GIT_TOO_OLD
            : foreignText(errorText(error), MESSAGE_MAX),
          tone: 'error',
        });
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [toasts],
  );

  /** Pull, Switch and New branch move files: with an agent turn on that checkout, ask first. */
  const guarded = useCallback((question: string, button: string, go: () => void) => {
    const src = now.current;
    if (agentRunningOn(src.workspace, gitFacts(src).worktreePath))
      setGuard({ question, button, go });
    else go();
  }, []);

  const openSwitch = useCallback(() => {
    const src = now.current;
    listTurn.current += 1;
    const turn = listTurn.current;
    setListing(null);
    setListError(null);
    setPicker('switch');
    src.request('git.branches', gitFacts(src).target).then(
      (reply) => {
        if (turn !== listTurn.current) return;
        const read = readBranchListing(reply);
        if (read === null) setListError('The daemon sent an unreadable branch list.');
        else setListing(read);
      },
      (error: unknown) => {
        if (turn !== listTurn.current) return;
        setListError(isUnsupportedRefusal(error) ? GIT_TOO_OLD : errorText(error));
      },
    );
  }, []);

  const openNewBranch = useCallback(() => {
    listTurn.current += 1;
    setListError(null);
    setListing({ current: gitFacts(now.current).branch, branches: [], remote_branches: [] });
    setPicker('create');
  }, []);

  const copy = useCallback(() => {
    const branch = gitFacts(now.current).branch;
    if (branch === null) return;
    void writeText(branch).then(
      (ok) =>
        toasts.push(
          ok
            ? { title: 'Copied branch name', detail: branch }
            : { title: 'Could not copy the branch name', tone: 'error' },
        ),
      () => toasts.push({ title: 'Could not copy the branch name', tone: 'error' }),
    );
  }, [toasts]);

  const openMenu = () => {
    const button = anchor.current;
    if (button === null) return;
    const facts = gitFacts(now.current);
    const box = button.getBoundingClientRect();
    const items = gitMenuItems({
      branch: facts.branch,
      worktree: facts.worktree,
      dirty: facts.dirty,
      denial,
      busy: running.current,
      onFetch: () => void run('git.fetch'),
      onPush: () => void run('git.push'),
      onPull: () =>
        guarded('Pull while an agent is working?', 'Pull anyway', () => void run('git.pull')),
      onSwitch: openSwitch,
      onNewBranch: openNewBranch,
      onChanges: () => setSheet('changes'),
      onHistory: () => setSheet('history'),
      onCopy: copy,
    });
    menu.open({ items, at: { x: box.left, y: box.bottom }, label: 'Git actions', control: true });
  };

  const closePicker = (keyboard: boolean) => {
    listTurn.current += 1;
    setPicker(null);
    if (keyboard) focusBack();
  };
  const facts = gitFacts(source);
  const paneKey = 'pane_id' in facts.target ? facts.target.pane_id : undefined;
  const overlay = (
    <>
      {picker !== null && (
        <BranchPickerPopover
          anchorRef={anchor}
          mode={picker}
          listing={listing}
          error={listError}
          onClose={closePicker}
          onPick={(branch) => {
            closePicker(true);
            guarded(
              'Switch branch while an agent is working?',
              'Switch anyway',
              () => void run('git.switch', { branch }),
            );
          }}
          onCreate={(name) => {
            closePicker(true);
            guarded(
              'Create a branch while an agent is working?',
              'Create anyway',
              () => void run('git.branch.create', { name }),
            );
          }}
        />
      )}
      {guard !== null && (
        <ConfirmDialog
          title={guard.question}
          body={GUARD_BODY}
          confirmLabel={guard.button}
          confirmTone="primary"
          onCancel={() => {
            setGuard(null);
            focusBack();
          }}
          onConfirm={() => {
            setGuard(null);
            focusBack();
            guard.go();
          }}
        />
      )}
      {sheet !== null && (
        <GitSheet
          request={source.request}
          target={facts.target}
          refreshKey={gitKey(source.workspace, paneKey)}
          initialMode={sheet}
          onClose={() => {
            setSheet(null);
            focusBack();
          }}
        />
      )}
    </>
  );
  return { openMenu, busy, openChanges: () => setSheet('changes'), overlay };
}
