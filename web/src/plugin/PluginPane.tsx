// A pane of kind "plugin": the plugin's own static page, fetched from the pane's daemon, mounted
// once in the desktop shell's pane store and shown in a frame sandboxed to scripts alone. The
// frame has an opaque origin and no reach into the app; all it may ask for goes through the
// page bridge and is relayed to the daemon.
import { useEffect, useRef, useState } from 'react';
import { ControlError } from '../core/controlError';
import { asObject, isNonEmptyString } from '../core/shape';
import type { ControlRequester } from '../core/types/connection';
import type { Pane } from '../core/types/machineState';
import {
  desktopPluginPaneHost,
  type BundleFile,
  type PluginPaneHost,
} from '../platform/pluginPanes';
import { PluginGlyph, WarningGlyph } from '../ui/kit/glyphs';
import { useToasts } from '../ui/kit/toast';
import { createPluginBridge, observeTheme } from './pluginBridge';
import './pluginPane.css';

export const DESKTOP_ONLY_MESSAGE = 'Plugin panes open in the desktop app.';
export const STOPPED_MESSAGE = 'This plugin pane has stopped.';
export const CONFLICT_MESSAGE = 'This plugin is off or changed. Turn it on under Settings > Tools.';
export const NO_PLUGIN_MESSAGE = 'This pane does not say which plugin it shows.';
export const NOT_CONNECTED_MESSAGE = 'Not connected to the machine.';
export const UNREADABLE_MESSAGE = 'The plugin sent a pane this app cannot read.';
export const NOT_OPENED_MESSAGE = 'The plugin pane could not be opened.';

export interface PluginRef {
  id: string;
  pane: string;
}

/** The plugin and pane name a pane of kind "plugin" shows, or null when it does not say. */
export function pluginPaneRef(pane: Pick<Pane, 'kind' | 'plugin'>): PluginRef | null {
  if (pane.kind !== 'plugin') return null;
  const o = asObject(pane.plugin);
  if (o === null || !isNonEmptyString(o.id) || !isNonEmptyString(o.pane)) return null;
  return { id: o.id, pane: o.pane };
}

/** The files of a "plugins.pane.bundle" answer, or null when it is not one. */
export function parseBundle(answer: unknown): BundleFile[] | null {
  const o = asObject(answer);
  if (o === null || !Array.isArray(o.files)) return null;
  const files: BundleFile[] = [];
  for (const entry of o.files) {
    const f = asObject(entry);
    if (
      f === null ||
      typeof f.path !== 'string' ||
      typeof f.type !== 'string' ||
      typeof f.data !== 'string'
    )
      return null;
    files.push({ path: f.path, type: f.type, data: f.data });
  }
  return files;
}

function errorText(error: unknown): string {
  if (error instanceof ControlError && error.code === 'conflict') return CONFLICT_MESSAGE;
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text === '' ? NOT_OPENED_MESSAGE : text;
}

/** The empty-pane tile: a glyph and one line. */
export function PaneNote({ message, error = false }: { message: string; error?: boolean }) {
  return (
    <div className="pane-note" data-error={error || undefined} role={error ? 'alert' : undefined}>
      <span className="pane-note-glyph">
        {error ? <WarningGlyph size={20} /> : <PluginGlyph size={20} />}
      </span>
      <p className="pane-note-text">{message}</p>
    </div>
  );
}

type View =
  | { kind: 'loading' }
  | { kind: 'ready'; url: string; token: string }
  | { kind: 'error'; message: string };

export interface PluginPaneProps {
  pane: Pick<Pane, 'id' | 'kind' | 'plugin' | 'status' | 'title'>;
  /** The pane's machine's requester; null while that machine cannot be asked. */
  requester: ControlRequester | null;
  /** Where mounts are put; the desktop shell's when not given (none outside the desktop app). */
  host?: PluginPaneHost | null;
}

const LOADING: View = { kind: 'loading' };

const hostKeys = new WeakMap<PluginPaneHost, number>();
let lastHostKey = 0;
/** A number per host object, so a new host counts as new inputs. */
function hostKey(host: PluginPaneHost | null): number {
  if (host === null) return 0;
  let key = hostKeys.get(host);
  if (key === undefined) {
    key = ++lastHostKey;
    hostKeys.set(host, key);
  }
  return key;
}

export function PluginPane(props: PluginPaneProps) {
  const { pane } = props;
  const [defaultHost] = useState(desktopPluginPaneHost);
  const host = props.host === undefined ? defaultHost : props.host;
  const exited = pane.status === 'exited';
  const ref = pluginPaneRef(pane);
  const refId = ref?.id ?? null;
  const refPane = ref?.pane ?? null;
  const toasts = useToasts();

  // The requester and the toast stack are read when used, so a reconnect does not mount again.
  const latest = useRef({ requester: props.requester, toasts });
  useEffect(() => {
    latest.current = { requester: props.requester, toasts };
  });

  // A view belongs to the inputs it was made for; any other inputs are still loading.
  const inputs = `${hostKey(host)}\u0000${pane.id}\u0000${refId}\u0000${refPane}\u0000${exited}`;
  const [state, setState] = useState<{ inputs: string; view: View }>({ inputs: '', view: LOADING });

  useEffect(() => {
    if (host === null || exited) return undefined;
    let cancelled = false;
    let token: string | null = null;
    const show = (view: View) => {
      if (!cancelled) setState({ inputs, view });
    };
    void (async () => {
      if (refId === null || refPane === null)
        return show({ kind: 'error', message: NO_PLUGIN_MESSAGE });
      const requester = latest.current.requester;
      if (requester === null) return show({ kind: 'error', message: NOT_CONNECTED_MESSAGE });
      let files: BundleFile[] | null;
      try {
        files = parseBundle(await requester('plugins.pane.bundle', { pane_id: pane.id }));
      } catch (error) {
        return show({ kind: 'error', message: errorText(error) });
      }
      if (cancelled) return;
      if (files === null) return show({ kind: 'error', message: UNREADABLE_MESSAGE });
      let mount;
      try {
        mount = await host.put(files);
      } catch (error) {
        return show({ kind: 'error', message: errorText(error) });
      }
      // The index is served once: a mount that arrives after the pane went is dropped unseen.
      if (cancelled) {
        host.drop(mount.token);
        return;
      }
      token = mount.token;
      show({ kind: 'ready', url: mount.url, token: mount.token });
    })();
    return () => {
      cancelled = true;
      if (token !== null) host.drop(token);
    };
  }, [host, pane.id, refId, refPane, exited, inputs]);

  const view = state.inputs === inputs ? state.view : LOADING;
  const frame = useRef<HTMLIFrameElement>(null);
  const readyToken = view.kind === 'ready' && !exited ? view.token : null;
  const bridgeRef = useRef<ReturnType<typeof createPluginBridge> | null>(null);

  useEffect(() => {
    if (readyToken === null) return undefined;
    const root = document.documentElement;
    const bridge = createPluginBridge({
      frame: () => frame.current?.contentWindow ?? null,
      root,
      call: async (method, params) => {
        const requester = latest.current.requester;
        if (requester === null) throw new Error(NOT_CONNECTED_MESSAGE);
        const answer = asObject(
          await requester('plugins.pane.call', { pane_id: pane.id, method, params }),
        );
        const warning = answer?.audit_warning;
        if (isNonEmptyString(warning)) latest.current.toasts.push({ title: warning, tone: 'warn' });
        return answer?.result ?? null;
      },
    });
    bridgeRef.current = bridge;
    window.addEventListener('message', bridge.onMessage);
    const stopTheme = observeTheme(root, () => bridge.postTokens());
    return () => {
      window.removeEventListener('message', bridge.onMessage);
      stopTheme();
      bridge.close();
      if (bridgeRef.current === bridge) bridgeRef.current = null;
    };
  }, [readyToken, pane.id]);

  if (host === null) return <PaneNote message={DESKTOP_ONLY_MESSAGE} />;
  if (exited) return <PaneNote message={STOPPED_MESSAGE} />;
  if (view.kind === 'error') return <PaneNote message={view.message} error />;
  if (view.kind === 'loading')
    return (
      <div className="plugin-pane-busy" aria-busy="true" aria-label="Opening the plugin pane" />
    );
  return (
    <iframe
      key={view.token}
      ref={frame}
      className="pane-frame"
      sandbox="allow-scripts"
      src={view.url}
      title={pane.title !== '' ? pane.title : 'Plugin pane'}
      referrerPolicy="no-referrer"
      onLoad={() => bridgeRef.current?.postTokens()}
    />
  );
}
