// Every KeePass write follows one path: it presents a revision, its answer becomes the revision
// the next write presents (and the open draft's, when the draft was opened on it), and the list
// and the open entry are read again. The draft lives here, at the window level, so nothing that
// remounts the panes can take it away without the discard question.

import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { ControlError } from '../core/controlError';
import { MalformedReplyError } from '../core/malformedReply';
import type { KeePassApi } from './api';
import type { KeePassBrowser } from './browser';
import {
  type DraftErrors,
  type EntryDraft,
  draftFromEntry,
  forgetReveals,
  hasErrors,
  isDirty,
  newDraft,
  toSaveParams,
  validateDraft,
} from './draft';
import type {
  DeleteReply,
  EntrySaveParams,
  EntrySaveReply,
  GroupSaveParams,
  GroupSaveReply,
  WriteReply,
} from './records';
import { groupKey } from './tree';

export const NO_CONNECTION = 'There is no connection to this machine.';
export const STILL_SAVING = 'Another change is still being saved.';
export const UNREADABLE = 'The daemon sent an answer this client cannot read.';
export const DISCARD_TITLE = 'Discard your changes?';
export const DISCARD_BODY = 'What you changed in this entry has not been saved.';

export type WriteOutcome<T> =
  { ok: true; reply: T } | { ok: false; conflict: boolean; message: string };

export interface Refusal {
  message: string;
  conflict: boolean;
}

export function classifyWriteError(error: unknown): Refusal {
  if (error instanceof MalformedReplyError) return { conflict: false, message: UNREADABLE };
  return {
    conflict: error instanceof ControlError && error.code === 'conflict',
    message: error instanceof Error ? error.message : String(error),
  };
}

export interface KeePassWrites {
  writing: boolean;
  saveEntry: (params: EntrySaveParams) => Promise<WriteOutcome<EntrySaveReply>>;
  deleteEntry: (entry: string) => Promise<WriteOutcome<DeleteReply>>;
  saveGroup: (params: Omit<GroupSaveParams, 'revision'>) => Promise<WriteOutcome<GroupSaveReply>>;
  deleteGroup: (group: string[]) => Promise<WriteOutcome<DeleteReply>>;
}

export function useKeePassWrites(input: {
  api: KeePassApi | null;
  revision: () => string;
  onLanded: (sent: string, answered: string) => void;
  warn: (message: string) => void;
}): KeePassWrites {
  const [writing, setWriting] = useState(false);
  const busy = useRef(false);
  const latest = useRef(input);
  useLayoutEffect(() => {
    latest.current = input;
  });

  const write = useCallback(
    async <T extends WriteReply>(
      sent: string,
      call: (api: KeePassApi) => Promise<T>,
    ): Promise<WriteOutcome<T>> => {
      const { api } = latest.current;
      if (api === null) return { ok: false, conflict: false, message: NO_CONNECTION };
      if (busy.current) return { ok: false, conflict: false, message: STILL_SAVING };
      busy.current = true;
      setWriting(true);
      try {
        const reply = await call(api);
        if (reply.audit_warning !== undefined) latest.current.warn(reply.audit_warning);
        latest.current.onLanded(sent, reply.revision);
        return { ok: true, reply };
      } catch (error) {
        return { ok: false, ...classifyWriteError(error) };
      } finally {
        busy.current = false;
        setWriting(false);
      }
    },
    [],
  );

  const current = () => latest.current.revision();
  return {
    writing,
    saveEntry: (params) => write(params.revision, (api) => api.saveEntry(params)),
    deleteEntry: (entry) => {
      const revision = current();
      return write(revision, (api) => api.deleteEntry(revision, entry));
    },
    saveGroup: (params) => {
      const revision = current();
      return write(revision, (api) => api.saveGroup({ ...params, revision }));
    },
    deleteGroup: (group) => {
      const revision = current();
      return write(revision, (api) => api.deleteGroup(revision, group));
    },
  };
}

export interface Question {
  title: string;
  body: string;
  confirm: string;
  cancel: string;
  run: () => void;
}

export interface EditorSession {
  base: EntryDraft;
  draft: EntryDraft;
  generation: number;
}

export interface KeePassEditor {
  session: EditorSession | null;
  change: (draft: EntryDraft) => void;
  refusal: Refusal | null;
  showErrors: boolean;
  errors: DraftErrors;
  dirty: boolean;
}

interface Relocation {
  title: string;
  group: string[];
  revision: string;
}

const samePath = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((x, i) => x === b[i]);
const under = (path: readonly string[], prefix: readonly string[]) =>
  path.length >= prefix.length && prefix.every((x, i) => path[i] === x);

export function useKeePassEditing(browser: KeePassBrowser, warn: (message: string) => void) {
  const [session, setSession] = useState<EditorSession | null>(null);
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const [writeRefusal, setWriteRefusal] = useState<Refusal | null>(null);
  const [showErrors, setShowErrors] = useState(false);
  const [question, setQuestion] = useState<Question | null>(null);
  const [picked, setPicked] = useState<string[] | null>(null);
  const [relocation, setRelocation] = useState<Relocation | null>(null);
  const generation = useRef(0);

  const writes = useKeePassWrites({
    api: browser.api,
    revision: browser.revision,
    warn,
    onLanded: (sent, answered) => {
      // A draft opened on the revision this write presented survives it.
      setSession((s) =>
        s !== null && s.draft.revision === sent
          ? {
              ...s,
              base: { ...s.base, revision: answered },
              draft: { ...s.draft, revision: answered },
            }
          : s,
      );
      browser.landed(answered);
    },
  });

  const list = browser.list;
  const groups = list?.groups ?? [];
  const holds = (path: readonly string[] | null) =>
    path !== null && groups.some((g) => samePath(g, path));
  const selectedRow = list?.entries.find((e) => e.id === browser.selected);
  const group: string[] | null = holds(picked)
    ? picked
    : selectedRow !== undefined && holds(selectedRow.group)
      ? selectedRow.group
      : (groups[0] ?? null);

  // The relocation after a rename: the one entry of that title in that group, at that revision.
  if (relocation !== null && list !== null && list.revision === relocation.revision) {
    const matches = list.entries.filter(
      (e) => e.title === relocation.title && samePath(e.group, relocation.group),
    );
    setRelocation(null);
    const only = matches.length === 1 ? matches[0] : undefined;
    if (only !== undefined) browser.select(only.id);
  }

  // A lock sends every unchanged revealed value away at once.
  const locked = list?.locked ?? false;
  if (locked && session !== null && session.draft.fields.some((f) => f.revealed !== undefined))
    setSession({ ...session, draft: forgetReveals(session.draft) });

  const errors = session === null ? {} : validateDraft(session.draft);
  const dirty = session !== null && isDirty(session.draft, session.base);
  const sessionRef = useRef({ dirty, writing: writes.writing });
  useLayoutEffect(() => {
    sessionRef.current = { dirty, writing: writes.writing };
  });

  const open = (next: EntryDraft | null) => {
    generation.current += 1;
    setSession(next === null ? null : { base: next, draft: next, generation: generation.current });
    setRefusal(null);
    setShowErrors(false);
  };

  const guard = useCallback((run: () => void) => {
    if (sessionRef.current.writing) return;
    if (sessionRef.current.dirty)
      setQuestion({
        title: DISCARD_TITLE,
        body: DISCARD_BODY,
        confirm: 'Discard',
        cancel: 'Keep editing',
        run,
      });
    else run();
  }, []);

  const answer = (yes: boolean) => {
    const q = question;
    setQuestion(null);
    if (yes && q !== null) q.run();
  };

  const select = (id: string | null) =>
    guard(() => {
      open(null);
      setWriteRefusal(null);
      const row = list?.entries.find((e) => e.id === id);
      if (row !== undefined) setPicked(row.group);
      browser.select(id);
    });

  const newEntry = () => guard(() => open(newDraft(group ?? [], browser.revision())));
  const edit = () => {
    if (browser.entry !== null) open(draftFromEntry(browser.entry, browser.revision()));
  };
  const cancel = () => open(null);
  const reload = () =>
    guard(() => {
      open(null);
      setWriteRefusal(null);
      browser.refresh();
    });

  const save = async () => {
    if (session === null) return;
    if (hasErrors(validateDraft(session.draft))) {
      setShowErrors(true);
      return;
    }
    setRefusal(null);
    const mine = session.generation;
    const outcome = await writes.saveEntry(toSaveParams(session.draft));
    if (generation.current !== mine) return;
    if (!outcome.ok) {
      setRefusal({ message: outcome.message, conflict: outcome.conflict });
      return;
    }
    open(null);
    setPicked(outcome.reply.entry.group);
    browser.select(outcome.reply.entry.id);
  };

  const change = (draft: EntryDraft) => setSession((s) => (s === null ? s : { ...s, draft }));

  const deleteEntry = () => {
    const entry = browser.entry;
    if (entry === null) return;
    setQuestion({
      title: entry.title === '' ? 'Delete this entry?' : `Delete ${entry.title}?`,
      body: 'It goes to the recycle bin if the database has one.',
      confirm: 'Delete',
      cancel: 'Cancel',
      run: () =>
        void writes.deleteEntry(entry.id).then((outcome) => {
          if (outcome.ok) {
            setWriteRefusal(null);
            browser.select(null);
          } else setWriteRefusal(outcome);
        }),
    });
  };

  const deleteGroup = () => {
    if (group === null || group.length <= 1) return;
    const target = group;
    setQuestion({
      title: `Delete group ${target[target.length - 1] ?? ''}?`,
      body: 'Every group and entry in it goes with it, to the recycle bin if the database has one.',
      confirm: 'Delete',
      cancel: 'Cancel',
      run: () =>
        void writes.deleteGroup(target).then((outcome) => {
          if (!outcome.ok) {
            setWriteRefusal(outcome);
            return;
          }
          setWriteRefusal(null);
          setPicked(target.slice(0, -1));
          if (selectedRow !== undefined && under(selectedRow.group, target)) browser.select(null);
        }),
    });
  };

  const createGroup = async (name: string): Promise<string | null> => {
    const outcome = await writes.saveGroup({ parent: group ?? [], name });
    if (!outcome.ok) return outcome.message;
    setPicked(outcome.reply.group);
    return null;
  };

  const renameGroup = async (name: string): Promise<string | null> => {
    if (group === null) return null;
    const target = group;
    const moving =
      selectedRow !== undefined && under(selectedRow.group, target) ? selectedRow : null;
    const outcome = await writes.saveGroup({ group: target, parent: target.slice(0, -1), name });
    if (!outcome.ok) return outcome.message;
    setPicked(outcome.reply.group);
    if (moving !== null) {
      browser.select(null);
      setRelocation({
        title: moving.title,
        group: [...outcome.reply.group, ...moving.group.slice(target.length)],
        revision: outcome.reply.revision,
      });
    }
    return null;
  };

  const editor: KeePassEditor = {
    session,
    change,
    refusal,
    showErrors,
    errors,
    dirty,
  };

  return {
    editor,
    writes,
    group,
    groupKey: group === null ? null : groupKey(group),
    setGroup: setPicked,
    question,
    answer,
    refusal: writeRefusal,
    guard,
    select,
    newEntry,
    edit,
    save,
    cancel,
    reload,
    deleteEntry,
    createGroup,
    renameGroup,
    deleteGroup,
    generation,
  };
}

export type KeePassEditing = ReturnType<typeof useKeePassEditing>;
