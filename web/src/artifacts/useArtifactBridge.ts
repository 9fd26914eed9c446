// The page bridge of one artifact mount: a fresh key per mount, the viewer being the app
// itself, every call relayed through the page relay, and page-data events passed to the page.
// A second load of the same mount means the frame showed another document: the bridge closes
// for good and the pane says the page left.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPluginBridge, observeTheme, type PluginBridge } from '../plugin/pluginBridge';
import { onArtifactsChanged } from './artifactEvents';
import {
  dataChangedFor,
  describePageError,
  newPageKey,
  relayPageCall,
  type RelayTarget,
} from './pageRelay';

export interface ArtifactBridge {
  left: boolean;
  onFrameLoad: (token: string) => void;
}

export function useArtifactBridge(
  frame: RefObject<HTMLIFrameElement | null>,
  token: string | null,
  target: RelayTarget,
): ArtifactBridge {
  const [left, setLeft] = useState(false);
  const latest = useRef(target);
  useLayoutEffect(() => {
    latest.current = target;
  });
  const bridge = useRef<{ token: string; bridge: PluginBridge; loads: number } | null>(null);
  const { workspaceId, artifactId } = target;

  // Set up in the update that draws the frame, so the page's first ready is never missed.
  useLayoutEffect(() => {
    if (token === null || left) return undefined;
    const root = document.documentElement;
    const made = createPluginBridge({
      frame: () => frame.current?.contentWindow ?? null,
      root,
      viewer: { kind: 'app' },
      call: (method, params) => relayPageCall(latest.current, method, params),
      describeError: describePageError,
      pageKey: { key: newPageKey(), onNavigated: () => setLeft(true) },
    });
    const held = { token, bridge: made, loads: 0 };
    bridge.current = held;
    window.addEventListener('message', made.onMessage);
    const stopTheme = observeTheme(root, () => made.postTokens());
    const stopEvents = onArtifactsChanged((event) => {
      const names = dataChangedFor(event, workspaceId, artifactId);
      if (names !== null) made.postEvent('tarvo.data.changed', { collections: names });
    });
    return () => {
      window.removeEventListener('message', made.onMessage);
      stopTheme();
      stopEvents();
      made.close();
      if (bridge.current === held) bridge.current = null;
    };
  }, [frame, token, left, workspaceId, artifactId]);

  const onFrameLoad = useCallback((loaded: string) => {
    const held = bridge.current;
    if (held === null || held.token !== loaded) return;
    held.loads += 1;
    if (held.loads === 1) {
      held.bridge.postTokens();
      return;
    }
    held.bridge.close();
    bridge.current = null;
    setLeft(true);
  }, []);

  return { left, onFrameLoad };
}
