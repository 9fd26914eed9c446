// A git remote's key as the daemon normalises it, so this client asks "Join anyway?" exactly when
// the daemon would see two different projects. Remotes are foreign text: anything the daemon would
// not read as one of its forms has no key.

const MAX_REMOTE_CHARS = 4096;
// C1 controls, format characters, the line and paragraph separators.
const HIDDEN = /[\u0080-\u009f\p{Cf}\u2028\u2029]/u;
// eslint-disable-next-line no-control-regex
const FORBIDDEN = /[\u0000-\u0020\u007f%?#\\]/;
const TRANSPORT_PREFIX = /^[A-Za-z][A-Za-z0-9+.-]*::/;
const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//;
const USER = /^[A-Za-z0-9._-]+$/;
const HOST = /^[A-Za-z0-9.-]+$/;
const IPV6 = /^\[[0-9A-Fa-f:.]+\]$/;

const DEFAULT_PORTS: Readonly<Record<string, number>> = { https: 443, ssh: 22 };

const validUser = (user: string) => USER.test(user) && !user.startsWith('-');
const validHost = (host: string) =>
  IPV6.test(host) || (HOST.test(host) && !host.startsWith('-') && host !== '');

/** The path part of a key: no surrounding slashes, no ".git", no empty or ".." segment. */
function pathKey(path: string): string | null {
  const segments = path.split('/');
  if (segments.includes('..')) return null;
  let trimmed = path.replace(/^\/+|\/+$/g, '');
  if (trimmed.endsWith('.git')) trimmed = trimmed.slice(0, -4);
  if (trimmed === '' || trimmed.split('/').some((s) => s === '')) return null;
  return trimmed;
}

function hostPort(authority: string, scheme: 'https' | 'ssh'): string | null {
  const at = authority.lastIndexOf('@');
  const user = at >= 0 ? authority.slice(0, at) : null;
  const hostAndPort = at >= 0 ? authority.slice(at + 1) : authority;
  if (scheme === 'ssh' && (user === null || !validUser(user))) return null;
  let host = hostAndPort;
  let port: number | null = null;
  const ipv6End = hostAndPort.startsWith('[') ? hostAndPort.indexOf(']') : -1;
  const colon = hostAndPort.indexOf(':', ipv6End >= 0 ? ipv6End : 0);
  if (colon >= 0) {
    host = hostAndPort.slice(0, colon);
    const digits = hostAndPort.slice(colon + 1);
    if (!/^[0-9]{1,5}$/.test(digits)) return null;
    port = Number(digits);
    if (port < 1 || port > 65535) return null;
  }
  if (!validHost(host)) return null;
  const shown = host.toLowerCase();
  return port === null || port === DEFAULT_PORTS[scheme] ? shown : `${shown}:${port}`;
}

/** The daemon's key of a remote, or null when it has none. */
export function originKeyOf(url: string): string | null {
  if (url.length > MAX_REMOTE_CHARS || HIDDEN.test(url)) return null;
  const remote = url.trim();
  if (remote === '' || FORBIDDEN.test(remote) || TRANSPORT_PREFIX.test(remote)) return null;
  const scheme = SCHEME.exec(remote);
  if (scheme !== null) {
    const name = scheme[1]?.toLowerCase();
    if (name !== 'https' && name !== 'ssh') return null;
    const rest = remote.slice(scheme[0].length);
    const slash = rest.indexOf('/');
    if (slash <= 0) return null;
    const host = hostPort(rest.slice(0, slash), name);
    const path = pathKey(rest.slice(slash + 1));
    return host === null || path === null ? null : `${host}/${path}`;
  }
  // The scp form: user@host:path, where a one-character host would be a drive letter.
  const scp = /^([^@/:]+)@([^:/]+):(.*)$/.exec(remote);
  if (scp === null) return null;
  const [, user = '', host = '', rest = ''] = scp;
  if (!validUser(user) || host.length < 2 || !HOST.test(host) || host.startsWith('-')) return null;
  const path = pathKey(rest);
  return path === null ? null : `${host.toLowerCase()}/${path}`;
}

/** Whether two keys name one project: hosts without regard to case, paths exactly. */
export function sameOrigin(a: string, b: string): boolean {
  const split = (key: string) => {
    const slash = key.indexOf('/');
    return [key.slice(0, slash).toLowerCase(), key.slice(slash + 1)];
  };
  const [hostA, pathA] = split(a);
  const [hostB, pathB] = split(b);
  return hostA === hostB && pathA === pathB;
}

/** The question to ask before a folder joins a workspace, or null when their origins agree. */
export function originQuestion(remote: string | null, origin: string | null): string | null {
  const folderKey = remote === null ? null : originKeyOf(remote);
  const ownKey = origin === null ? null : originKeyOf(origin);
  if (folderKey !== null && ownKey !== null && sameOrigin(folderKey, ownKey)) return null;
  const folder = remote === null || remote.trim() === '' ? null : remote.trim();
  const own = origin === null || origin.trim() === '' ? null : origin.trim();
  if (folder === null && own === null)
    return 'Neither this folder nor the workspace has an origin. Join anyway?';
  if (folder === null) return `This folder has no origin, the workspace's is ${own}. Join anyway?`;
  if (own === null)
    return `This folder's origin is ${folder}, the workspace has none. Join anyway?`;
  return `This folder's origin is ${folder}, the workspace's is ${own}. Join anyway?`;
}
