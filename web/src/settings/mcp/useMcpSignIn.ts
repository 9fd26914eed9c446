// One MCP server's sign-in through the Claude CLI: ask for the authorize address, open it, and
// ask every 2 s whether the browser finished, one ask at a time. A lost reply is asked again; a
// sign-in still waiting after 10 minutes ends with the failure line and a cancel to the daemon.
// Everything stops when the view goes or the requester changes, and answers to an older
// requester are dropped.

import { useCallback, useEffect, useRef, useState } from 'react';
import { ControlError, isUnsupportedRefusal, refusalText } from '../../core/controlError';
import type { ControlRequester } from '../../core/controlRequester';
import { isPlainObject } from '../../core/read';
import { isAuthorizeUrl, SIGN_IN_FAILED, SIGN_IN_LIMIT_MS, SIGN_IN_POLL_MS } from './mcpActions';

export type SignInPhase =
  | { phase: 'idle' }
  | { phase: 'starting' }
  /** `opened` false: the link opener could not open it, so the address is shown. */
  | {
      phase: 'waiting';
      url: string;
      opened: boolean;
      finishing: boolean;
      finishError: string | null;
    }
  | { phase: 'signed_in' }
  | { phase: 'failed'; text: string };

export interface McpSignIn {
  state: SignInPhase;
  start: () => void;
  finish: (address: string) => void;
  cancel: () => void;
}

interface Run {
  alive: boolean;
  timers: ReturnType<typeof setTimeout>[];
}

/** Refusals that end a sign-in; anything else (a dropped link, a timeout) is asked again. */
const FINAL = new Set(['bad_request', 'not_found', 'forbidden', 'internal']);

export function useMcpSignIn(options: {
  request: ControlRequester | null;
  name: string;
  workspaceId: string | null;
  open: (url: string) => Promise<boolean>;
  onSignedIn: () => void;
  onUnsupported: () => void;
}): McpSignIn {
  const { request, name, workspaceId } = options;
  const [state, setState] = useState<SignInPhase>({ phase: 'idle' });
  const [shownFor, setShownFor] = useState({ request });
  if (shownFor.request !== request) {
    setShownFor({ request });
    setState({ phase: 'idle' });
  }
  const run = useRef<Run | null>(null);
  const latest = useRef(options);
  useEffect(() => {
    latest.current = options;
  });

  const stop = useCallback(() => {
    const current = run.current;
    if (current === null) return;
    current.alive = false;
    for (const t of current.timers) clearTimeout(t);
    run.current = null;
  }, []);
  // A new requester or the view going ends the sign-in here; the daemon ends its own.
  useEffect(() => stop, [request, stop]);

  const params = useCallback(
    () => ({
      vendor: 'claude',
      name,
      ...(workspaceId !== null ? { workspace_id: workspaceId } : {}),
    }),
    [name, workspaceId],
  );

  const start = useCallback(() => {
    if (request === null || run.current !== null) return;
    const me: Run = { alive: true, timers: [] };
    run.current = me;
    const ended = (next: SignInPhase) => {
      if (!me.alive) return;
      stop();
      setState(next);
    };
    const cancelQuietly = () => {
      request('extensions.mcp.login.cancel', params()).catch(() => undefined);
    };
    const poll = () => {
      if (!me.alive) return;
      request('extensions.mcp.login.state', params()).then(
        (reply) => {
          if (!me.alive) return;
          const said = isPlainObject(reply) ? reply.state : undefined;
          if (said === 'signed_in') {
            ended({ phase: 'signed_in' });
            latest.current.onSignedIn();
          } else if (said === 'waiting') {
            me.timers.push(setTimeout(poll, SIGN_IN_POLL_MS));
          } else {
            const error = isPlainObject(reply) ? reply.error : undefined;
            ended({
              phase: 'failed',
              text: typeof error === 'string' && error !== '' ? error : SIGN_IN_FAILED,
            });
          }
        },
        (error: unknown) => {
          if (!me.alive) return;
          if (error instanceof ControlError && FINAL.has(error.code))
            ended({ phase: 'failed', text: SIGN_IN_FAILED });
          else me.timers.push(setTimeout(poll, SIGN_IN_POLL_MS));
        },
      );
    };
    setState({ phase: 'starting' });
    request('extensions.mcp.login', params()).then(
      (reply) => {
        if (!me.alive) return;
        const url = isPlainObject(reply) ? reply.authorize_url : undefined;
        if (!isAuthorizeUrl(url)) {
          cancelQuietly();
          ended({ phase: 'failed', text: SIGN_IN_FAILED });
          return;
        }
        setState({ phase: 'waiting', url, opened: true, finishing: false, finishError: null });
        me.timers.push(
          setTimeout(() => {
            if (!me.alive) return;
            cancelQuietly();
            ended({ phase: 'failed', text: SIGN_IN_FAILED });
          }, SIGN_IN_LIMIT_MS),
        );
        me.timers.push(setTimeout(poll, SIGN_IN_POLL_MS));
        void latest.current.open(url).then((opened) => {
          if (me.alive && !opened)
            setState((s) => (s.phase === 'waiting' ? { ...s, opened: false } : s));
        });
      },
      (error: unknown) => {
        if (!me.alive) return;
        if (isUnsupportedRefusal(error)) {
          stop();
          setState({ phase: 'idle' });
          latest.current.onUnsupported();
          return;
        }
        ended({ phase: 'failed', text: refusalText(error, SIGN_IN_FAILED) });
      },
    );
  }, [request, params, stop]);

  const finish = useCallback(
    (address: string) => {
      const me = run.current;
      const redirect = address.trim();
      if (request === null || me === null || redirect === '') return;
      setState((s) => (s.phase === 'waiting' ? { ...s, finishing: true, finishError: null } : s));
      request('extensions.mcp.login.finish', { ...params(), redirect_url: redirect }).then(
        () => {
          if (!me.alive) return;
          stop();
          setState({ phase: 'signed_in' });
          latest.current.onSignedIn();
        },
        (error: unknown) => {
          if (!me.alive) return;
          const text = refusalText(error, SIGN_IN_FAILED);
          setState((s) =>
            s.phase === 'waiting' ? { ...s, finishing: false, finishError: text } : s,
          );
        },
      );
    },
    [request, params, stop],
  );

  const cancel = useCallback(() => {
    if (run.current === null) return;
    stop();
    setState({ phase: 'idle' });
    // A failed cancel is let go: the daemon ends an unfinished sign-in by itself.
    request?.('extensions.mcp.login.cancel', params()).catch(() => undefined);
  }, [request, params, stop]);

  return { state, start, finish, cancel };
}
