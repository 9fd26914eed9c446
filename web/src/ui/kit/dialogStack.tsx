// The dialog stack: every modal surface and context menu takes a rank; the top one owns Escape
// and the focus, covered layers are inert, and the focus returns to the opener on close.
import {
  type ReactNode,
  type RefObject,
  createContext,
  useContext,
  useLayoutEffect,
  useState,
  useSyncExternalStore,
} from 'react';
import { restoreFocus, tabbableIn, trackInteractionKind, useEscapeToClose } from './focus';

export interface DialogStack {
  claimRank(): number;
  topRank(): number;
  topPanel(): HTMLElement | null;
  register(rank: number, panel: HTMLElement | null, listener: () => void): void;
  unregister(rank: number, listener: () => void): void;
  openCount(): number;
  subscribe(watcher: () => void): () => void;
}

export function createDialogStack(): DialogStack {
  let lastRank = 0;
  const open: { rank: number; panel: HTMLElement | null }[] = [];
  const listeners = new Set<() => void>();
  const watchers = new Set<() => void>();
  const tell = () => {
    for (const listener of [...listeners]) listener();
    for (const watcher of [...watchers]) watcher();
  };
  const top = () =>
    open.reduce<(typeof open)[number] | null>(
      (best, entry) => (best && best.rank > entry.rank ? best : entry),
      null,
    );
  return {
    claimRank: () => (lastRank += 1),
    topRank: () => top()?.rank ?? 0,
    topPanel: () => top()?.panel ?? null,
    register(rank, panel, listener) {
      open.push({ rank, panel });
      listeners.add(listener);
      tell();
    },
    unregister(rank, listener) {
      const at = open.map((entry) => entry.rank).lastIndexOf(rank);
      if (at >= 0) open.splice(at, 1);
      listeners.delete(listener);
      // Lifted at once: the focus is handed back right afterwards, and nothing inside an inert
      // subtree can take it.
      const panel = top()?.panel;
      panel?.removeAttribute('inert');
      panel?.parentElement?.removeAttribute('inert');
      tell();
    },
    openCount: () => open.length,
    subscribe(watcher) {
      const entry = () => watcher();
      watchers.add(entry);
      return () => {
        watchers.delete(entry);
      };
    },
  };
}

const DialogStackContext = createContext<DialogStack | null>(null);

/** One stack for everything under it; two roots never see each other's stack. */
export function DialogStackProvider({ children }: { children: ReactNode }) {
  const [stack] = useState(createDialogStack);
  return <DialogStackContext.Provider value={stack}>{children}</DialogStackContext.Provider>;
}

export function useDialogStack(): DialogStack {
  const stack = useContext(DialogStackContext);
  if (!stack) throw new Error('a dialog needs a <DialogStackProvider> above it');
  return stack;
}

const noStack = () => () => {};

/** The number of open surfaces, re-read on every open and close; 0 without a provider. */
export function useOpenDialogCount(): number {
  const stack = useContext(DialogStackContext);
  return useSyncExternalStore(
    stack ? stack.subscribe : noStack,
    () => stack?.openCount() ?? 0,
    () => 0,
  );
}

export const DialogTopContext = createContext(true);

/** Whether the dialog around the caller owns the keyboard (true outside any dialog). */
export function useDialogIsTop(): boolean {
  return useContext(DialogTopContext);
}

export interface ModalOptions {
  panel: RefObject<HTMLElement | null>;
  onCancel: () => void;
  closeDisabled?: boolean;
  focusRef?: RefObject<HTMLElement | null>;
  /** Where the focus goes on close; undefined means what was focused at open, null nowhere. */
  returnFocus?: HTMLElement | null;
}

/** The modal mechanics of every dialog: rank, top tracking, Escape, focus on open and close. */
export function useModalDialog({
  panel,
  onCancel,
  closeDisabled = false,
  focusRef,
  returnFocus,
}: ModalOptions): {
  isTop: boolean;
  inert: boolean;
} {
  const stack = useDialogStack();
  // Claimed while rendering: a child renders after its parent but attaches before it.
  const [rank] = useState(() => stack.claimRank());
  const [isTop, setIsTop] = useState(true);

  useLayoutEffect(() => {
    trackInteractionKind();
    const listener = () => setIsTop(stack.topRank() === rank);
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const target =
      returnFocus !== undefined ? returnFocus : opener && opener !== document.body ? opener : null;
    stack.register(rank, panel.current, listener);
    focusRef?.current?.focus();
    return () => {
      stack.unregister(rank, listener);
      const topPanel = stack.topPanel();
      if (target && target.isConnected && (stack.openCount() === 0 || topPanel?.contains(target))) {
        restoreFocus(target);
      } else if (stack.openCount() > 0 && topPanel) {
        const first = tabbableIn(topPanel)[0];
        if (first) restoreFocus(first);
      }
    };
    // Runs once per open: a re-render never steals the focus back from where the person moved it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stack, rank]);

  useEscapeToClose(() => {
    if (stack.topRank() === rank && !closeDisabled) onCancel();
  });

  return { isTop, inert: !isTop };
}
