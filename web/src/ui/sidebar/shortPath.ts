// A folder as the sidebar writes it: the home folder as "~".

/** "/home/ann/app" reads "~/app"; a given home wins over the two conventional roots. */
export function shortPath(path: string, home?: string | null): string {
  if (home) {
    if (path === home) return '~';
    if (path.startsWith(`${home}/`)) return `~${path.slice(home.length)}`;
  }
  return path.replace(/^\/(?:home|Users)\/[^/]+(?=\/|$)/, '~');
}
