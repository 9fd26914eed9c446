// The in-app toast stack: short lines the page says about what the person just did, drawn in
// the bottom-right corner and gone by themselves.
import { type ReactNode, createContext, useContext, useEffect, useState } from 'react';
import { TOAST_LIFETIME_MS } from '../../core/toastLifetime';
import './toast.css';

export type ToastTone = 'info' | 'warn' | 'error';

export interface ToastInput {
  title: string;
  detail?: string;
  glyph?: ReactNode;
  /** Wall-clock deadline in ms that the toast counts down to. */
  until?: number;
  tone?: ToastTone;
  onSelect?: () => void;
  action?: { label: string; onSelect: () => void };
  sticky?: boolean;
}

export interface Toast extends ToastInput {
  id: string;
}

export interface ToastApi {
  push: (toast: ToastInput) => string;
  dismiss: (id: string) => void;
}

/** How long a counting toast outlives its deadline, so the countdown is seen to reach zero. */
export const TOAST_DEADLINE_GRACE_MS = 1000;

let lastToastId = 0;

const STAND_BY_API: ToastApi = {
  push: () => {
    console.warn('toasts: pushed outside a ToastProvider, so nothing was shown');
    return '';
  },
  dismiss: () => {},
};

const ToastApiContext = createContext<ToastApi>(STAND_BY_API);
const ToastListContext = createContext<readonly Toast[]>([]);

/** Holds one stack for everything under it; pushers and the host read separate channels. */
export function ToastProvider({ children }: { children: ReactNode }) {
  const [list, setList] = useState<readonly Toast[]>([]);
  const [api] = useState<ToastApi>(() => ({
    push: (toast) => {
      lastToastId += 1;
      const id = `toast-${lastToastId}`;
      setList((current) => [...current, { ...toast, id }]);
      return id;
    },
    dismiss: (id) => {
      setList((current) =>
        current.some((t) => t.id === id) ? current.filter((t) => t.id !== id) : current,
      );
    },
  }));
  return (
    <ToastApiContext.Provider value={api}>
      <ToastListContext.Provider value={list}>{children}</ToastListContext.Provider>
    </ToastApiContext.Provider>
  );
}

/** The nearest stack's api; outside any stack a stand-by that shows nothing. */
export function useToasts(): ToastApi {
  return useContext(ToastApiContext);
}

/** The current list, for the host. */
export function useToastList(): readonly Toast[] {
  return useContext(ToastListContext);
}

function ToastCountdown({ until }: { until: number }) {
  const [now, setNow] = useState(() => Date.now());
  // Taken once, so a re-render never restarts the bar.
  const [firstDrawn] = useState(now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const left = Math.max(0, until - now);
  const span = Math.max(1, until - firstDrawn);
  return (
    <>
      <span className="toast-countdown">{`clears in ${Math.ceil(left / 1000)}s`}</span>
      <span className="toast-track" aria-hidden="true">
        <span className="toast-track-fill" style={{ width: `${(left / span) * 100}%` }} />
      </span>
    </>
  );
}

function ToastRow({ toast, dismiss }: { toast: Toast; dismiss: (id: string) => void }) {
  const { id, until, sticky } = toast;
  useEffect(() => {
    if (sticky) return undefined;
    const delay =
      until === undefined
        ? TOAST_LIFETIME_MS
        : Math.max(0, until - Date.now()) + TOAST_DEADLINE_GRACE_MS;
    const timer = setTimeout(() => dismiss(id), delay);
    return () => clearTimeout(timer);
  }, [id, until, sticky, dismiss]);

  const run = (action: (() => void) | undefined) => {
    try {
      action?.();
    } finally {
      dismiss(id);
    }
  };
  const body = (
    <>
      {toast.glyph !== undefined && (
        <span className="toast-glyph" aria-hidden="true">
          {toast.glyph}
        </span>
      )}
      <span className="toast-text">
        <span className="toast-title">{toast.title}</span>
        {toast.detail !== undefined && <span className="toast-detail">{toast.detail}</span>}
        {until !== undefined && <ToastCountdown until={until} />}
      </span>
    </>
  );
  const tone = toast.tone ?? 'info';
  if (!toast.action) {
    return (
      <button type="button" className="toast" data-tone={tone} onClick={() => run(toast.onSelect)}>
        {body}
      </button>
    );
  }
  const action = toast.action;
  return (
    <div className="toast toast-with-action" data-tone={tone}>
      <button type="button" className="toast-body" onClick={() => run(undefined)}>
        {body}
      </button>
      <button type="button" className="toast-action" onClick={() => run(action.onSelect)}>
        {action.label}
      </button>
    </div>
  );
}

/** Draws the stack; nothing at all while it is empty. */
export function ToastHost() {
  const list = useToastList();
  const { dismiss } = useToasts();
  if (list.length === 0) return null;
  return (
    <section className="toast-host" role="region" aria-label="Notifications">
      {list.map((toast) => (
        <ToastRow key={toast.id} toast={toast} dismiss={dismiss} />
      ))}
    </section>
  );
}

/** Test hook: the next page's first toast is "toast-1" again. */
export function resetToastIdsForTests(): void {
  lastToastId = 0;
}
