// The app's side of the one channel between a page in a pane frame and the app: window messages
// between the frame and the app window. Every message from a frame is checked here before
// anything is relayed; answers go back to that one frame only. Artifact pages also hold a key
// per mount, which ties their calls to the document the mount loaded.

export const MAX_IN_FLIGHT = 8;
export const MAX_PARAMS_BYTES = 65_536;
const MAX_ID_LENGTH = 128;
const METHOD = /^[a-z0-9_.-]{1,64}$/;
const SET_NAME = 'viewer.setName';

export type CallId = string | number;

export interface AcceptedCall {
  id: CallId;
  method: string;
  params: unknown;
}
export interface RefusedCall {
  id: CallId;
  error: string;
}

export interface TokensMessage {
  type: 'tarvo.tokens';
  vars: Record<string, string>;
  appearance?: 'dark' | 'light';
  viewer?: Record<string, unknown>;
  key?: string;
}

export interface PageKey {
  key: string;
  /** Another document runs in the frame: the bridge has closed for good. */
  onNavigated: () => void;
}

export interface BridgeDeps {
  /** The frame's window, or null while it has none. */
  frame: () => Window | null;
  /** Relays one accepted call and gives its result. */
  call: (method: string, params: unknown) => Promise<unknown>;
  /** The element whose custom properties are the tokens: the document root. */
  root: HTMLElement;
  viewer?: Record<string, unknown>;
  describeError?: (error: unknown) => { code?: string; data?: Record<string, unknown> };
  pageKey?: PageKey;
}

export interface PluginBridge {
  onMessage: (event: MessageEvent) => void;
  postTokens: () => void;
  postEvent: (type: string, payload: Record<string, unknown>) => void;
  close: () => void;
}

/** True only for a JSON-style object: not an array, not a class instance. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === null || proto === Object.prototype || Object.getPrototypeOf(proto) === null;
}

function isCallId(id: unknown): id is CallId {
  return (
    (typeof id === 'string' && id.length <= MAX_ID_LENGTH) ||
    (typeof id === 'number' && Number.isFinite(id))
  );
}

/** The shape test of one message from a frame: nothing to answer, a refusal, or a call. */
export function checkCall(message: unknown): AcceptedCall | RefusedCall | null {
  if (!isPlainObject(message) || message.type !== 'tarvo.call') return null;
  const { id, method } = message;
  if (!isCallId(id)) return null;
  if (typeof method !== 'string' || (!METHOD.test(method) && method !== SET_NAME))
    return { id, error: 'bad method' };
  const params =
    Object.hasOwn(message, 'params') && message.params !== undefined ? message.params : null;
  let text: string | undefined;
  try {
    text = JSON.stringify(params);
  } catch {
    text = undefined;
  }
  if (text === undefined) return { id, error: 'params must be JSON' };
  if (new TextEncoder().encode(text).length > MAX_PARAMS_BYTES)
    return { id, error: 'params are larger than 64 KiB' };
  return { id, method, params };
}

/** Every custom property set in the root's inline style, its value trimmed. */
export function rootTokenVars(root: HTMLElement): Record<string, string> {
  const vars: Record<string, string> = {};
  const style = root.style;
  for (let i = 0; i < style.length; i++) {
    const name = style.item(i);
    if (name.startsWith('--')) vars[name] = style.getPropertyValue(name).trim();
  }
  return vars;
}

export function tokensMessage(root: HTMLElement, viewer?: Record<string, unknown>): TokensMessage {
  const message: TokensMessage = { type: 'tarvo.tokens', vars: rootTokenVars(root) };
  const appearance = root.dataset.appearance;
  if (appearance === 'dark' || appearance === 'light') message.appearance = appearance;
  if (viewer !== undefined) message.viewer = viewer;
  return message;
}

const THEME_ATTRIBUTES = ['style', 'data-theme', 'data-appearance', 'data-density'];

/** Calls `onChange` whenever the theme on the root changes; answers the stop function. */
export function observeTheme(root: HTMLElement, onChange: () => void): () => void {
  const observer = new MutationObserver(() => onChange());
  observer.observe(root, { attributes: true, attributeFilter: THEME_ATTRIBUTES });
  return () => observer.disconnect();
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

export function createPluginBridge(deps: BridgeDeps): PluginBridge {
  let closed = false;
  let handshaken = false;
  let inFlight = 0;

  const post = (message: Record<string, unknown>) => {
    if (closed) return;
    // An opaque-origin frame accepts only "*"; the message goes to that one frame alone.
    deps.frame()?.postMessage(message, '*');
  };
  const tokens = (key?: string) => {
    const message: Record<string, unknown> = { ...tokensMessage(deps.root, deps.viewer) };
    if (key !== undefined) message.key = key;
    post(message);
  };
  const close = () => {
    closed = true;
  };
  const navigated = () => {
    close();
    deps.pageKey?.onNavigated();
  };
  const answer = (id: CallId, body: Record<string, unknown>) =>
    post({ type: 'tarvo.result', id, ...body });

  const onMessage = (event: MessageEvent) => {
    if (closed) return;
    const frame = deps.frame();
    if (frame === null || event.source !== frame) return;
    const data: unknown = event.data;
    if (isPlainObject(data) && data.type === 'tarvo.ready') {
      if (deps.pageKey === undefined) tokens();
      else if (!handshaken) {
        handshaken = true;
        tokens(deps.pageKey.key);
      } else navigated();
      return;
    }
    const checked = checkCall(data);
    if (checked === null) return;
    // An artifact page's key is tested before any refusal is answered.
    if (deps.pageKey !== undefined && (data as Record<string, unknown>).key !== deps.pageKey.key) {
      navigated();
      return;
    }
    if ('error' in checked) {
      answer(checked.id, { error: checked.error });
      return;
    }
    if (inFlight >= MAX_IN_FLIGHT) {
      answer(checked.id, { error: 'too many calls in flight' });
      return;
    }
    let running: Promise<unknown>;
    try {
      running = deps.call(checked.method, checked.params);
    } catch (error) {
      answer(checked.id, { error: messageOf(error) });
      return;
    }
    inFlight += 1;
    running.then(
      (result) => {
        inFlight -= 1;
        answer(checked.id, { result: result === undefined ? null : result });
      },
      (error: unknown) => {
        inFlight -= 1;
        const body: Record<string, unknown> = { error: messageOf(error) };
        const described = deps.describeError?.(error);
        if (described?.code !== undefined) body.code = described.code;
        if (described?.data !== undefined) body.data = described.data;
        answer(checked.id, body);
      },
    );
  };

  const postEvent = (type: string, payload: Record<string, unknown>) => {
    if (deps.pageKey !== undefined && !handshaken) return;
    post({ ...payload, type });
  };

  tokens();
  return { onMessage, postTokens: () => tokens(), postEvent, close };
}
