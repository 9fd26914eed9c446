// Links that leave the app, and the one dispatcher that decides where a link from agent content
// goes: an artifact pane, a session, or the system browser. Nothing here rejects; an open
// answers whether it happened.

import { hasShell, pluginInvoke } from '@appshell/index';

/** The web host of artifact pages. */
export const ARTIFACT_WEB_HOST = 'artifacts.tarvo.dev';
export const ARTIFACT_ID_PATTERN = /^art_[0-9a-f]{32}$/;
export const SESSION_LINK_PREFIX = 'tarvo://session/';
const SESSION_ID = '[A-Za-z0-9_-]{1,64}';
const SESSION_WHOLE = new RegExp(`^tarvo://session/(${SESSION_ID})$`);
/** Session links inside running text; an id longer than 64 characters matches nothing. */
export const SESSION_BARE = new RegExp(`tarvo://session/(${SESSION_ID})(?![A-Za-z0-9_-])`, 'g');

export type LinkTarget =
  | { kind: 'artifact'; id: string; href: string }
  | { kind: 'session'; id: string }
  | { kind: 'web'; href: string }
  | { kind: 'refused' };

export interface LinkDispatchDeps {
  isHeld: (artifactId: string) => boolean;
  openArtifact: (artifactId: string) => void;
  openSession?: (sessionId: string) => void;
  openExternal: (href: string) => void;
}

export interface DispatchOptions {
  web?: boolean;
}

function webUrl(text: string): URL | null {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url : null;
  } catch {
    return null;
  }
}

/**
 * Opens an http(s) URL outside the app, in its normalised form; anything else is refused.
 * Answers whether it opened: false for a refused link, a blocked window or a failed open.
 */
export async function openExternal(href: string): Promise<boolean> {
  const url = webUrl(href);
  if (url === null) {
    console.warn('refused to open a non-web link');
    return false;
  }
  const normalised = url.href;
  try {
    if (hasShell()) {
      await pluginInvoke('opener', 'open_url', { url: normalised });
      return true;
    }
    if (typeof window === 'undefined') return false;
    // A plain browser (the development page) answers null for every "noopener" window, so only
    // a throw tells a failed open there; the shell's opener answers for real.
    window.open(normalised, '_blank', 'noopener,noreferrer');
    return true;
  } catch {
    console.warn('the link could not be opened');
    return false;
  }
}

/** Click handler of an anchor that leaves the app: the web view itself never navigates away. */
export function openExternalOnClick(event: {
  preventDefault(): void;
  currentTarget: { href?: string } | null;
}): void {
  event.preventDefault();
  const href = event.currentTarget?.href;
  if (typeof href === 'string') void openExternal(href);
}

export function artifactUrl(id: string): string {
  return `https://${ARTIFACT_WEB_HOST}/artifact/${id}`;
}

/** The artifact id and normalised address of an exact artifact link, else null. */
export function parseArtifactUrl(text: string): { id: string; href: string } | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.hostname !== ARTIFACT_WEB_HOST || url.port !== '')
    return null;
  if (url.username !== '' || url.password !== '') return null;
  const match = /^\/artifact\/([^/]+)\/?$/.exec(url.pathname);
  const id = match?.[1];
  if (id === undefined || !ARTIFACT_ID_PATTERN.test(id)) return null;
  return { id, href: url.href };
}

/** The session id of an exact session link (the whole text), else null. */
export function parseSessionHref(text: string): string | null {
  return SESSION_WHOLE.exec(text.trim())?.[1] ?? null;
}

export function linkTarget(text: string): LinkTarget {
  const artifact = parseArtifactUrl(text);
  if (artifact) return { kind: 'artifact', ...artifact };
  const session = parseSessionHref(text);
  if (session !== null) return { kind: 'session', id: session };
  const web = webUrl(text.trim());
  return web ? { kind: 'web', href: web.href } : { kind: 'refused' };
}

export const defaultLinkDeps: LinkDispatchDeps = {
  isHeld: () => false,
  openArtifact: () => {},
  openExternal: (href) => void openExternal(href),
};

export type LinkRoute = 'artifact' | 'web' | 'session' | 'refused';

/** Runs one opener of the deps; a throw or a rejected answer is a link that did not open. */
function attempt(open: () => unknown): void {
  const failed = () => console.warn('the link could not be opened');
  try {
    const answer = open();
    if (answer instanceof Promise) answer.catch(failed);
  } catch {
    failed();
  }
}

function held(deps: LinkDispatchDeps, id: string): boolean {
  try {
    return deps.isHeld(id);
  } catch {
    return false;
  }
}

/** Where a link from agent content goes; answers the way it went. Never throws. */
export function dispatchLink(
  text: string,
  deps: LinkDispatchDeps = defaultLinkDeps,
  options: DispatchOptions = {},
): LinkRoute {
  const target = linkTarget(text);
  switch (target.kind) {
    case 'artifact':
      if (!options.web && held(deps, target.id)) {
        attempt(() => deps.openArtifact(target.id));
        return 'artifact';
      }
      attempt(() => deps.openExternal(target.href));
      return 'web';
    case 'session': {
      const openSession = deps.openSession;
      if (!openSession) return 'refused';
      attempt(() => openSession(target.id));
      return 'session';
    }
    case 'web':
      attempt(() => deps.openExternal(target.href));
      return 'web';
    case 'refused':
      console.warn('refused to open a link that is not a web or session link');
      return 'refused';
  }
}
