// The comments panel beside an artifact pane: the threads as plain text, replies and new threads
// from the person, and the confirmations that send a web comment to the agent, hand the page to
// a session or start one for it.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { startSession, type SessionStartApi } from '../agent/start/startRequest';
import { errorText } from '../core/text';
import type { ControlRequester } from '../core/types/connection';
import { useScopeDenial } from '../hooks/scopes';
import { preferences } from '../settings/preferences';
import { ConfirmDialog } from '../ui/kit/DialogShell';
import { useToasts } from '../ui/kit/toast';
import {
  cleanExcerpt,
  isWebComment,
  openThreadCount,
  seedMessage,
  SESSION_TITLE_MAX,
  sortThreads,
  unforwarded,
  type ArtifactComments,
  type Comment,
  type CommentKind,
} from './artifactThreads';
import { when } from './dataFormat';
import { HeldFoot, PanelHead, ScopedButton } from './PanelHead';
import { quotedTitle } from './shareNotice';
import './artifactPanels.css';

export interface AgentSessionChoice {
  id: string;
  title: string;
}

export interface ArtifactCommentsPanelProps {
  comments: ArtifactComments;
  workspaceId: string;
  artifactId: string;
  title: string;
  request: ControlRequester | null;
  sessions: readonly AgentSessionChoice[];
  onClose: () => void;
}

const KIND_LABELS: Readonly<Record<CommentKind, string>> = {
  device: 'You',
  owner: 'Owner',
  viewer: 'Link holder',
  agent: 'Agent',
};

export const NO_SESSION_STATUS =
  'The session that made this page is gone. Nothing is delivered until another session takes it.';
export const NO_SESSION_PLAIN = 'The session that made this page is gone.';

const authorOf = (c: Comment) => (c.name !== '' ? c.name : KIND_LABELS[c.kind]);
const threadsWord = (n: number) => (n === 1 ? '1 open thread' : `${n} open threads`);

function commentStatus(c: Comment, noSession: boolean): string | null {
  if (c.kind === 'agent') return null;
  if (isWebComment(c)) return c.forwarded ? 'Sent to the agent' : 'Not sent to the agent';
  if (c.notSent !== undefined) return `Stays on this machine: ${c.notSent}`;
  if (c.delivered) return 'Delivered to the session';
  return noSession ? 'no session' : 'Waiting for the session';
}

function CommentRow(props: {
  comment: Comment;
  noSession: boolean;
  denial: string | null;
  forwarding: boolean;
  onSend: (c: Comment) => void;
}) {
  const { comment: c } = props;
  const held = isWebComment(c) && !c.forwarded;
  const author = authorOf(c);
  const status = commentStatus(c, props.noSession);
  return (
    <li className="artifact-comment" data-kind={c.kind}>
      <span className="artifact-avatar" aria-hidden="true">
        {Array.from(author)[0]?.toUpperCase() ?? '?'}
      </span>
      <div className="artifact-comment-body">
        <div className="artifact-comment-head">
          {c.name !== '' ? <b>{c.name}</b> : <span>{KIND_LABELS[c.kind]}</span>}
          {c.kind === 'owner' && <span className="artifact-pill">on the web</span>}
          {c.kind === 'viewer' && <span className="artifact-pill">not you</span>}
          <span className="artifact-comment-time">{when(c.at)}</span>
        </div>
        <p className="artifact-comment-text" data-held={held || undefined}>
          {c.body}
        </p>
        <HeldFoot
          status={status}
          held={held}
          denial={props.denial}
          busy={props.forwarding}
          onSend={() => props.onSend(c)}
        />
      </div>
    </li>
  );
}

/** A text box with its button: disabled while empty after trimming or while busy. */
function Compose(props: {
  label: string;
  button: string;
  primary?: boolean;
  denial: string | null;
  onSubmit: (text: string) => Promise<void>;
  onError: (message: string) => void;
}) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const off = props.denial !== null || busy || text.trim() === '';
  const submit = () => {
    if (off) return;
    setBusy(true);
    props.onSubmit(text).then(
      () => {
        setText('');
        setBusy(false);
      },
      (error: unknown) => {
        setBusy(false);
        props.onError(errorText(error));
      },
    );
  };
  return (
    <div className="artifact-compose">
      <textarea
        className="field"
        aria-label={props.label}
        placeholder={props.label}
        rows={2}
        value={text}
        disabled={props.denial !== null}
        title={props.denial ?? undefined}
        onChange={(e) => setText(e.target.value)}
      />
      <button
        type="button"
        className={props.primary === true ? 'button button-primary' : 'button'}
        aria-disabled={off || undefined}
        title={props.denial ?? undefined}
        onClick={submit}
      >
        {props.button}
      </button>
    </div>
  );
}

type Asking = { kind: 'send'; comments: Comment[] } | { kind: 'hand' } | { kind: 'start' } | null;

export function ArtifactCommentsPanel(props: ArtifactCommentsPanelProps) {
  const { comments, sessions } = props;
  const { view } = comments;
  const denial = useScopeDenial('agent');
  const toasts = useToasts();
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<Asking>(null);
  const [handing, setHanding] = useState(false);
  const handingRef = useRef(false);
  const [picked, setPicked] = useState<string | null>(null);
  const requestRef = useRef(props.request);
  useEffect(() => {
    requestRef.current = props.request;
  });

  const threads = sortThreads(view.threads);
  const open = openThreadCount(view.threads);
  const openIds = view.threads.filter((t) => !t.resolved).map((t) => t.id);
  const chosen = sessions.find((s) => s.id === picked) ?? sessions[0] ?? null;
  const fail = (message: string) => setError(message);
  const act = (work: Promise<void>) =>
    work.then(
      () => setError(null),
      (e: unknown) => fail(errorText(e)),
    );

  const sendAll = async (list: Comment[]) => {
    setAsking(null);
    // One after another; the first refusal stops the rest, so the person sees which did not go.
    for (const c of list) {
      try {
        await comments.forward({ id: c.id, body: c.body, name: authorOf(c) });
      } catch (e) {
        fail(errorText(e));
        return;
      }
    }
    setError(null);
  };

  const busy = (on: boolean) => {
    handingRef.current = on;
    setHanding(on);
  };

  const handTo = (paneId: string) => {
    setAsking(null);
    if (handingRef.current || !sessions.some((s) => s.id === paneId)) return;
    busy(true);
    void act(comments.setOwner(paneId)).finally(() => busy(false));
  };

  const startForComments = async () => {
    setAsking(null);
    const request = props.request;
    if (request === null || handingRef.current) return;
    busy(true);
    const api: SessionStartApi = {
      request: (type, params) => request(type, params),
      fireQuiet: (type, params) => void request(type, params).catch(() => {}),
      onSameMachine: () => requestRef.current === request,
    };
    try {
      const started = await startSession(api, props.workspaceId, {
        kind: 'agent',
        vendor: preferences().newSessionProvider || 'claude',
        model: '',
        permissionMode: '',
        firstMessage: seedMessage(props.title, props.artifactId, openIds),
        name: `Comments: ${cleanExcerpt(props.title, SESSION_TITLE_MAX)}`,
        background: true,
      });
      if (started === null) return;
      toasts.push(
        started.firstMessageQueued
          ? { title: 'Started a session for the comments' }
          : {
              title: 'The session started without its first message',
              detail:
                'An older daemon did not take it. Open the session and ask it to read the comments.',
              tone: 'warn',
            },
      );
      if (started.paneId !== undefined)
        await comments.setOwner(started.paneId).catch((e: unknown) =>
          toasts.push({
            title: 'The new session did not take the page',
            detail: errorText(e),
            tone: 'warn',
          }),
        );
    } catch (e) {
      fail(errorText(e));
    } finally {
      busy(false);
    }
  };

  let list: ReactNode;
  if (threads.length === 0)
    list = (
      <p className="artifact-panel-empty">
        {comments.loaded
          ? 'No comments yet.'
          : comments.unavailable
            ? 'Comments are not available from this machine'
            : 'Loading comments.'}
      </p>
    );
  else
    list = threads.map((thread) => {
      const waiting = unforwarded(thread);
      const anyOut = waiting.some((c) => comments.forwarding.has(c.id));
      return (
        <section key={thread.id} className="artifact-thread" aria-label="Thread">
          {thread.resolved && <p className="artifact-thread-resolved">Resolved</p>}
          {!thread.resolved && view.noSession && <span className="artifact-pill">no session</span>}
          <ul className="artifact-comments">
            {thread.comments.map((c) => (
              <CommentRow
                key={c.id}
                comment={c}
                noSession={view.noSession}
                denial={denial}
                forwarding={comments.forwarding.has(c.id)}
                onSend={(one) => setAsking({ kind: 'send', comments: [one] })}
              />
            ))}
          </ul>
          <div className="artifact-thread-actions">
            {waiting.length > 1 && (
              <ScopedButton
                denial={denial}
                busy={anyOut}
                onClick={() => setAsking({ kind: 'send', comments: waiting })}
              >
                Send all {waiting.length}
              </ScopedButton>
            )}
            <ScopedButton
              denial={denial}
              onClick={() => void act(comments.resolve(thread.id, !thread.resolved))}
            >
              {thread.resolved ? 'Reopen' : 'Resolve'}
            </ScopedButton>
          </div>
          <Compose
            label="Reply"
            button="Reply"
            denial={denial}
            onSubmit={(text) => comments.write(text, thread.id)}
            onError={fail}
          />
        </section>
      );
    });

  const sendCount = asking?.kind === 'send' ? asking.comments.length : 0;
  return (
    <aside className="artifact-panel" aria-label="Comments">
      <PanelHead title="Comments" count={`${open} open`} onClose={props.onClose} />
      {view.noSession &&
        (denial === null ? (
          <div className="artifact-panel-status" role="status">
            <p>{NO_SESSION_STATUS}</p>
            <span className="artifact-panel-status-actions">
              <button
                type="button"
                className="button"
                aria-disabled={sessions.length === 0 || handing || undefined}
                onClick={() => {
                  if (sessions.length > 0 && !handing) setAsking({ kind: 'hand' });
                }}
              >
                Send to a session
              </button>
              <button
                type="button"
                className="button"
                aria-disabled={handing || undefined}
                onClick={() => {
                  if (!handing) setAsking({ kind: 'start' });
                }}
              >
                Start a session
              </button>
            </span>
          </div>
        ) : (
          <p className="artifact-panel-status" role="status">
            {NO_SESSION_PLAIN}
          </p>
        ))}
      {error !== null && (
        <p className="artifact-panel-error" role="alert">
          {error}
        </p>
      )}
      <div className="artifact-panel-body">{list}</div>
      <footer className="artifact-panel-foot">
        <Compose
          label="Start a thread"
          button="Comment"
          primary
          denial={denial}
          onSubmit={(text) => comments.write(text)}
          onError={fail}
        />
        <p className="artifact-panel-hint">
          {view.noSession
            ? 'Nothing is delivered until a session takes the page.'
            : 'Goes to the session that made this page.'}
        </p>
      </footer>
      {asking?.kind === 'send' && (
        <ConfirmDialog
          title={
            sendCount === 1 ? 'Send this to the agent?' : `Send ${sendCount} comments to the agent?`
          }
          body={
            <>
              <span className="artifact-confirm-lead">
                {sendCount === 1
                  ? 'The agent will get this exact text, quoted and marked as written by someone else.'
                  : `The agent will get these ${sendCount} texts, quoted and marked as written by someone else.`}
              </span>
              {asking.comments.map((c) => (
                <span key={c.id} className="artifact-confirm-quote">
                  <b>
                    {authorOf(c)}
                    {c.kind === 'owner' ? ' (on the web)' : ' (not you)'}
                  </b>
                  <span>{c.body}</span>
                </span>
              ))}
            </>
          }
          confirmLabel={sendCount === 1 ? 'Send to agent' : `Send all ${sendCount}`}
          confirmTone="primary"
          onCancel={() => setAsking(null)}
          onConfirm={() => void sendAll(asking.comments)}
        />
      )}
      {asking?.kind === 'hand' && (
        <HandDialog
          title={quotedTitle({ id: props.artifactId, title: props.title })}
          open={open}
          sessions={sessions}
          chosen={chosen}
          onPick={setPicked}
          onCancel={() => setAsking(null)}
          onConfirm={(id) => handTo(id)}
        />
      )}
      {asking?.kind === 'start' && (
        <ConfirmDialog
          title="Start a session for the comments?"
          body={`A new agent session starts in this workspace. It is told the page id of ${quotedTitle({ id: props.artifactId, title: props.title })} and ${threadsWord(open)}, never the text of a link holder's comment.`}
          confirmLabel="Start session"
          confirmTone="primary"
          onCancel={() => setAsking(null)}
          onConfirm={() => void startForComments()}
        />
      )}
    </aside>
  );
}

function HandDialog(props: {
  title: string;
  open: number;
  sessions: readonly AgentSessionChoice[];
  chosen: AgentSessionChoice | null;
  onPick: (id: string) => void;
  onCancel: () => void;
  onConfirm: (paneId: string) => void;
}) {
  const { chosen } = props;
  const label = (s: AgentSessionChoice) => (s.title !== '' ? s.title : 'Agent session');
  return (
    <ConfirmDialog
      title="Send the comments to a session?"
      body={
        <>
          <span className="artifact-confirm-lead">
            {chosen === null
              ? 'No agent session is open in this workspace.'
              : `${label(chosen)} becomes the session for ${props.title} and gets ${threadsWord(props.open)}.`}
          </span>
          <span role="radiogroup" aria-label="Session" className="artifact-confirm-choices">
            {props.sessions.map((s) => (
              <label key={s.id}>
                <input
                  type="radio"
                  name="artifact-hand-session"
                  checked={chosen?.id === s.id}
                  onChange={() => props.onPick(s.id)}
                />
                {label(s)}
              </label>
            ))}
          </span>
        </>
      }
      confirmLabel="Send to session"
      confirmTone="primary"
      confirmDisabled={chosen === null}
      onCancel={props.onCancel}
      onConfirm={() => {
        if (chosen !== null) props.onConfirm(chosen.id);
      }}
    />
  );
}
