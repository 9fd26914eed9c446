// Paths in a finished reply drawn as links once the session's daemon says they exist: the pane
// holds the environment (where paths link and the answer cache), each message a scope that asks
// about the paths it names, and each path a link that opens, shows in its folder or copies.

import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { writeText } from '../../core/clipboard';
import type { ControlRequester } from '../../core/types/connection';
import { useContextMenu } from '../../ui/kit/ContextMenu';
import { FileGlyph, FolderGlyph, ImageGlyph } from '../../ui/kit/glyphs';
import { useToasts, type ToastApi } from '../../ui/kit/toast';
import { isImageFile } from '../markdown';
import { collectChatPaths } from './collect';
import { chatPathEnv, type ChatPathEnv } from './env';
import { findChatPaths } from './paths';
import { useLocalDaemonHost } from './localHost';
import type { ChatPathFound, FoundPaths } from './stats';
import './chatPath.css';

export const SHOWN_IN_FOLDER = 'Shown in its folder';
export const NOT_OPENED_FROM_CHAT = 'Programs, scripts and links are not opened from chat.';
export const OPEN_FAILED = 'Could not open that path';
export const OPEN_FAILED_DETAIL = 'The app could not open it.';
export const SHOW_FAILED = 'Could not show that path';
export const PATH_COPIED = 'Path copied';
export const COPY_FAILED = 'Could not copy that path';

/** Where the pane's paths link; `ChatPathEnvProvider` sets it for an agent pane. */
export const ChatPathEnvContext = createContext<ChatPathEnv | null>(null);

/** Once per agent pane: where its paths link, with the pane's answer cache. */
export function ChatPathEnvProvider({
  machineId,
  request,
  base,
  children,
}: {
  machineId: string | null;
  request: ControlRequester | undefined;
  base: string | null;
  children: ReactNode;
}) {
  const host = useLocalDaemonHost();
  const env = useMemo(
    () =>
      chatPathEnv(
        machineId,
        host.transport,
        host.windowsDesktop,
        host.wslDistribution,
        request,
        base,
      ),
    [machineId, host, request, base],
  );
  return <ChatPathEnvContext.Provider value={env}>{children}</ChatPathEnvContext.Provider>;
}

interface Scope {
  env: ChatPathEnv;
  found: FoundPaths;
}

const ChatPathScopeContext = createContext<Scope | null>(null);

/** The scope a path is drawn in; null where paths stay text. */
export function useChatPathScope(): Scope | null {
  return useContext(ChatPathScopeContext);
}

const NOTHING_FOUND: FoundPaths = new Map();

/**
 * Once per finished message: the paths it names are collected once per text; the first drawing
 * uses what the pane already knows, then the daemon is asked, the previous answer staying on
 * screen until the new one arrives.
 */
export function ChatPathScope({ text, children }: { text: string; children: ReactNode }) {
  const env = useContext(ChatPathEnvContext);
  const paths = useMemo(
    () =>
      env === null
        ? []
        : collectChatPaths(text, { hasBase: env.base !== null, flavor: env.flavor }),
    [env, text],
  );
  const [answer, setAnswer] = useState<{
    paths: string[];
    env: ChatPathEnv | null;
    found: FoundPaths;
  }>(() => ({ paths, env, found: env === null ? NOTHING_FOUND : env.stats.known(paths) }));
  useEffect(() => {
    if (env === null || paths.length === 0) return undefined;
    let live = true;
    void env.stats.stat(paths).then((found) => {
      if (live) setAnswer({ paths, env, found });
    });
    return () => {
      live = false;
    };
  }, [env, paths]);
  const scope = useMemo<Scope | null>(() => {
    if (env === null || paths.length === 0) return null;
    // A new environment (another machine or folder) starts from what it knows itself.
    const found = answer.env === env ? answer.found : env.stats.known(paths);
    return { env, found };
  }, [env, paths, answer]);
  return <ChatPathScopeContext.Provider value={scope}>{children}</ChatPathScopeContext.Provider>;
}

type Label = 'folder' | 'image' | 'file';

function labelOf(path: string, found: ChatPathFound, openHostPath: boolean): string {
  // A folder stays a folder whatever its name; a file is an image by its extension alone.
  const kind: Label = found.kind === 'dir' ? 'folder' : isImageFile(path) ? 'image' : 'file';
  return `${openHostPath ? 'Local' : 'Machine'} ${kind}`;
}

const GLYPHS = { folder: FolderGlyph, image: ImageGlyph, file: FileGlyph } as const;

function rejectionText(error: unknown): string | null {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message !== '') return error.message;
  return null;
}

function pathActions(env: ChatPathEnv, found: ChatPathFound, toasts: ToastApi) {
  const local = env.localize(found.resolved);
  return {
    open: () => {
      env.invoke('open_chat_path', { path: local }).then(
        (answer) => {
          if (answer === 'revealed')
            toasts.push({ title: SHOWN_IN_FOLDER, detail: NOT_OPENED_FROM_CHAT, tone: 'info' });
        },
        (error: unknown) =>
          toasts.push({
            title: OPEN_FAILED,
            detail: rejectionText(error) ?? OPEN_FAILED_DETAIL,
            tone: 'warn',
          }),
      );
    },
    show: () => {
      env.invoke('reveal_chat_path', { path: local }).catch((error: unknown) => {
        const detail = rejectionText(error);
        toasts.push({ title: SHOW_FAILED, ...(detail !== null ? { detail } : {}), tone: 'warn' });
      });
    },
    copy: () => {
      void writeText(found.resolved).then((ok) =>
        toasts.push(
          ok ? { title: PATH_COPIED, tone: 'info' } : { title: COPY_FAILED, tone: 'warn' },
        ),
      );
    },
  };
}

/**
 * One path: the text unchanged until the daemon confirmed it, then a link with its kind's glyph.
 * `children` draw the link's words when they are not the text itself (a code span, a named
 * link's label), `fallback` what stands there while the path is not confirmed.
 */
export function ChatPath({
  path,
  text,
  children,
  fallback,
}: {
  path: string;
  text: string;
  children?: ReactNode;
  fallback?: ReactNode;
}) {
  const scope = useChatPathScope();
  const toasts = useToasts();
  const menu = useContextMenu();
  const found = scope?.found.get(path);
  if (scope === null || found === undefined) return <>{fallback ?? children ?? text}</>;
  const { env } = scope;
  const label = labelOf(path, found, env.openHostPath);
  const Glyph = GLYPHS[found.kind === 'dir' ? 'folder' : isImageFile(path) ? 'image' : 'file'];
  const actions = pathActions(env, found, toasts);
  const press = env.openHostPath ? actions.open : actions.copy;
  const openMenu = (at: { x: number; y: number }) => {
    const copy = { label: 'Copy path', onSelect: actions.copy };
    const items = env.openHostPath
      ? [
          { label: 'Open', onSelect: actions.open },
          { label: 'Show in folder', onSelect: actions.show },
          copy,
        ]
      : [copy];
    menu.open({ items, at, label: `${label} actions` });
  };
  // The feed's own menu stays closed over a path.
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    openMenu({ x: event.clientX, y: event.clientY });
  };
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      press();
    } else if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
      event.preventDefault();
      event.stopPropagation();
      const box = event.currentTarget.getBoundingClientRect();
      openMenu({ x: box.left, y: box.bottom });
    }
  };
  return (
    <span
      role="link"
      tabIndex={0}
      className="agent-chat-path"
      data-testid="chat-path"
      data-kind={found.kind}
      title={`${label}: ${found.resolved}`}
      onClick={(event) => {
        event.preventDefault();
        press();
      }}
      onKeyDown={onKeyDown}
      onContextMenu={onContextMenu}
    >
      <Glyph size={13} className="agent-chat-path-glyph" />
      {children ?? text}
    </span>
  );
}

/**
 * Plain text with every path wrapped in a `ChatPath`; the pieces between are drawn by
 * `drawPlain`. Outside a scope that found anything the text is drawn whole.
 */
export function linkChatPaths(
  text: string,
  drawPlain: (piece: string, key: string) => ReactNode,
  keySource: string,
  scope: Scope | null,
): ReactNode {
  if (scope === null || scope.found.size === 0) return drawPlain(text, keySource);
  const out: ReactNode[] = [];
  let from = 0;
  for (const match of findChatPaths(text)) {
    if (!scope.found.has(match.path)) continue;
    if (match.start > from)
      out.push(drawPlain(text.slice(from, match.start), `${keySource}:${from}`));
    out.push(<ChatPath key={`${keySource}:p${match.start}`} path={match.path} text={match.text} />);
    from = match.end;
  }
  if (from < text.length) out.push(drawPlain(text.slice(from), `${keySource}:${from}`));
  return out;
}
