// An artifact's comment threads as the daemon keeps them, read field by field, the texts built
// from them, and their live source. Text a link holder or the web owner wrote reaches the agent
// only through a forward bound to the hash of the exact text the person was shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ControlError } from '../core/controlError';
import { asObject } from '../core/shape';
import { errorText } from '../core/text';
import type { ControlRequester } from '../core/types/connection';
import { useToasts } from '../ui/kit/toast';
import { onArtifactsChanged } from './artifactEvents';
import { NOT_CONNECTED } from './useArtifactPane';

export type CommentKind = 'device' | 'owner' | 'viewer' | 'agent';
const KINDS: readonly string[] = ['device', 'owner', 'viewer', 'agent'];

export interface Comment {
  id: string;
  kind: CommentKind;
  name: string;
  at: number;
  body: string;
  delivered: boolean;
  forwarded: boolean;
  notSent?: string;
}

export interface Thread {
  id: string;
  resolved: boolean;
  createdAt: number;
  comments: Comment[];
}

export interface CommentsView {
  threads: Thread[];
  owner: { paneId: string; title: string } | null;
  noSession: boolean;
}

export const REASON_MAX = 300;
export const SEED_TITLE_MAX = 80;
export const SESSION_TITLE_MAX = 40;
export const CHANGED_MESSAGE =
  'This comment changed after you read it. Read it again before sending.';
export const FORWARD_FAILED = 'The comment was not sent to the agent';
export const REQUEST_FAILED = 'The request failed.';

const EMPTY_VIEW: CommentsView = { threads: [], owner: null, noSession: false };
const isTime = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function readComment(value: unknown): Comment | null {
  const o = asObject(value);
  const author = asObject(o?.author);
  if (o === null || author === null || typeof o.id !== 'string' || typeof o.body !== 'string')
    return null;
  if (typeof author.kind !== 'string' || !KINDS.includes(author.kind)) return null;
  const comment: Comment = {
    id: o.id,
    kind: author.kind as CommentKind,
    name: typeof author.name === 'string' ? author.name : '',
    at: isTime(o.at) ? o.at : 0,
    body: o.body,
    delivered: o.delivered === true,
    forwarded: o.forwarded === true,
  };
  if (typeof o.not_sent === 'string' && o.not_sent !== '') comment.notSent = o.not_sent;
  return comment;
}

function readThread(value: unknown): Thread | null {
  const o = asObject(value);
  if (o === null || typeof o.id !== 'string' || !Array.isArray(o.comments)) return null;
  return {
    id: o.id,
    resolved: o.resolved === true,
    createdAt: isTime(o.created_at) ? o.created_at : 0,
    comments: o.comments.map(readComment).filter((c): c is Comment => c !== null),
  };
}

/** The answer of "artifacts.comments"; null when it has no list of threads. */
export function readCommentsView(answer: unknown): CommentsView | null {
  const o = asObject(answer);
  if (o === null || !Array.isArray(o.threads)) return null;
  const owner = asObject(o.owner);
  return {
    threads: o.threads.map(readThread).filter((t): t is Thread => t !== null),
    owner:
      owner !== null && typeof owner.pane_id === 'string'
        ? { paneId: owner.pane_id, title: typeof owner.title === 'string' ? owner.title : '' }
        : null,
    noSession: o.no_session === true,
  };
}

export function lastActivity(thread: Thread): number {
  return thread.comments.reduce((latest, c) => Math.max(latest, c.at), 0) || thread.createdAt;
}

/** Newest activity first; equal times keep the daemon's order. */
export function sortThreads(threads: readonly Thread[]): Thread[] {
  return threads
    .map((thread, i) => ({ thread, i, at: lastActivity(thread) }))
    .sort((a, b) => b.at - a.at || a.i - b.i)
    .map((x) => x.thread);
}

export const isWebComment = (c: Comment) => c.kind === 'viewer' || c.kind === 'owner';

export function unforwarded(thread: Thread): Comment[] {
  return thread.comments.filter((c) => isWebComment(c) && !c.forwarded);
}

export function openThreadCount(threads: readonly Thread[]): number {
  return threads.filter((t) => !t.resolved).length;
}

export function waitingCount(threads: readonly Thread[]): number {
  return threads.filter((t) => !t.resolved && unforwarded(t).length > 0).length;
}

/** One line of at most `max` code points, without control or invisible characters. */
export function cleanExcerpt(text: string, max: number): string {
  const points = Array.from(
    text
      .replace(/[\r\n\t]+/gu, ' ')
      .replace(/[\p{Cc}\p{Cf}]/gu, '')
      .replace(/\s+/gu, ' ')
      .trim(),
  );
  return points.length > max ? `${points.slice(0, max).join('')}...` : points.join('');
}

const singleQuoted = (text: string, max: number) =>
  `"${cleanExcerpt(text, max).replace(/"/g, "'")}"`;

/** The comment asking the agent to mend a refused upload; the service's words are quoted. */
export function refusalComment(version: number, reason: string): string {
  return `Version ${version} of this page was not uploaded. The upload service said: ${singleQuoted(reason, REASON_MAX)}. Please fix it and publish again.`;
}

/** What a new session is told of the page: its id and the open thread ids, never a body. */
export function seedMessage(title: string, artifactId: string, openIds: readonly string[]) {
  const head = `Take over the artifact ${singleQuoted(title, SEED_TITLE_MAX)} (${artifactId}), whose session is gone.`;
  const tail =
    openIds.length > 0
      ? `Read its comments with artifact_comments and answer the open threads with artifact_reply: ${openIds.join(', ')}.`
      : 'It has no open comment threads; read its comments with artifact_comments when one arrives.';
  return `${head}\n${tail}`;
}

/** Lower-case hex SHA-256 of the text's UTF-8 bytes. */
export async function bodyHash(body: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(body));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const failureText = (error: unknown) => {
  const text = errorText(error);
  return text === '' ? REQUEST_FAILED : text;
};

export interface ShownComment {
  id: string;
  body: string;
  name: string;
}

export interface ArtifactComments {
  view: CommentsView;
  loaded: boolean;
  unavailable: boolean;
  forwarding: ReadonlySet<string>;
  write: (body: string, threadId?: string) => Promise<void>;
  forward: (comment: ShownComment) => Promise<void>;
  resolve: (threadId: string, resolved: boolean) => Promise<void>;
  setOwner: (paneId: string) => Promise<void>;
  reload: () => void;
}

export function useArtifactComments(
  workspaceId: string,
  artifactId: string,
  request: ControlRequester | null,
): ArtifactComments {
  const [view, setView] = useState<CommentsView>(EMPTY_VIEW);
  const [loaded, setLoaded] = useState(false);
  const [unavailable, setUnavailable] = useState(false);
  const [forwarding, setForwarding] = useState<ReadonlySet<string>>(() => new Set());
  const toasts = useToasts();
  const seq = useRef(0);
  const inFlight = useRef(new Set<string>());
  const latest = useRef(request);
  useEffect(() => {
    latest.current = request;
  });
  const ids = useCallback(
    () => ({ workspace_id: workspaceId, artifact_id: artifactId }),
    [workspaceId, artifactId],
  );

  const reload = useCallback(() => {
    const ask = latest.current;
    if (ask === null) return;
    const mine = ++seq.current;
    ask('artifacts.comments', ids()).then(
      (answer) => {
        if (mine !== seq.current) return;
        const next = readCommentsView(answer);
        if (next === null) setUnavailable(true);
        else {
          setView(next);
          setLoaded(true);
          setUnavailable(false);
        }
      },
      () => {
        if (mine === seq.current) setUnavailable(true);
      },
    );
  }, [ids]);

  const hasRequest = request !== null;
  useEffect(() => {
    if (hasRequest) reload();
  }, [hasRequest, reload]);
  useEffect(
    () =>
      onArtifactsChanged((event) => {
        if (
          event.artifact_id === artifactId &&
          event.workspace_id === workspaceId &&
          event.deleted !== true
        )
          reload();
      }),
    [artifactId, workspaceId, reload],
  );

  /** Sends one write, reads the threads back, and fails in words a person can act on. */
  const send = useCallback(
    async (type: Parameters<ControlRequester>[0], params: Record<string, unknown>) => {
      const ask = latest.current;
      if (ask === null) throw new Error(NOT_CONNECTED);
      try {
        await ask(type, { ...ids(), ...params });
      } catch (error) {
        throw new Error(failureText(error), { cause: error });
      } finally {
        reload();
      }
    },
    [ids, reload],
  );

  const forward = useCallback(
    async (comment: ShownComment) => {
      if (inFlight.current.has(comment.id)) return;
      inFlight.current.add(comment.id);
      setForwarding(new Set(inFlight.current));
      try {
        const hash = await bodyHash(comment.body);
        await send('artifacts.forward', {
          comment_id: comment.id,
          body_sha256: hash,
          name: comment.name,
        });
      } catch (error) {
        const refusal = error instanceof Error ? error.cause : undefined;
        const message =
          refusal instanceof ControlError && refusal.code === 'conflict'
            ? CHANGED_MESSAGE
            : failureText(error);
        toasts.push({ title: FORWARD_FAILED, detail: message, tone: 'warn' });
        throw new Error(message, { cause: error });
      } finally {
        inFlight.current.delete(comment.id);
        setForwarding(new Set(inFlight.current));
      }
    },
    [send, toasts],
  );

  return {
    view,
    loaded,
    unavailable,
    forwarding,
    write: (body, threadId) =>
      send('artifacts.comment', {
        body,
        ...(threadId === undefined ? {} : { thread_id: threadId }),
      }),
    forward,
    resolve: (threadId, resolved) =>
      send('artifacts.thread.resolve', { thread_id: threadId, resolved }),
    setOwner: (paneId) => send('artifacts.owner.set', { pane_id: paneId }),
    reload,
  };
}
