// The native shell's pane mounts: a plugin bundle put into the shell's pane store answers a
// one-time address on the plugin-pane origin; a dropped mount is forgotten.
import { hasShell, invoke } from '@appshell/index';
import { asObject, isNonEmptyString } from '../core/shape';
import { isPluginPaneUrl } from '../core/origins';

/** One file of a bundle: its path, its type as the daemon states it, and its bytes in base64. */
export interface BundleFile {
  path: string;
  type: string;
  data: string;
}

export interface PaneMount {
  token: string;
  url: string;
}

export interface PluginPaneHost {
  put(files: readonly BundleFile[]): Promise<PaneMount>;
  drop(token: string): void;
}

export const UNREADABLE_MOUNT = 'The desktop app answered a pane address this page cannot use.';

/** A mount as the shell answers it, or null for anything else. */
export function readMount(answer: unknown): PaneMount | null {
  const o = asObject(answer);
  if (
    o === null ||
    !isNonEmptyString(o.token) ||
    typeof o.url !== 'string' ||
    !isPluginPaneUrl(o.url)
  )
    return null;
  return { token: o.token, url: o.url };
}

/** The shell's own host; null where the page runs without the native shell. */
export function desktopPluginPaneHost(): PluginPaneHost | null {
  if (!hasShell()) return null;
  return {
    put: async (files) => {
      const mount = readMount(await invoke('plugin_pane_put', { files }));
      if (mount === null) throw new Error(UNREADABLE_MOUNT);
      return mount;
    },
    drop: (token) => {
      // A failed drop leaves the mount in the store until the app ends; nothing else to do.
      invoke('plugin_pane_drop', { token }).catch(() => {});
    },
  };
}

export interface ArtifactPaneHost {
  put(files: readonly BundleFile[], document: string): Promise<PaneMount>;
  drop(token: string): void;
}

/** The shell's artifact mounts; null where the page runs without the native shell. */
export function desktopArtifactPaneHost(): ArtifactPaneHost | null {
  const plugin = desktopPluginPaneHost();
  if (plugin === null) return null;
  return {
    put: async (files, document) => {
      const mount = readMount(await invoke('artifact_pane_put', { files, document }));
      if (mount === null) throw new Error(UNREADABLE_MOUNT);
      return mount;
    },
    drop: plugin.drop,
  };
}
