// Desktop notifications: permission, delivery through the shell (with a pane address where the
// platform can carry one back) or the web notification interface, and the click that returns
// the address. A refusal anywhere is silence: the sender answers false.

import { hasShell, invoke, listen, pluginInvoke } from '@appshell/index';
import { isWindowsDesktopClient, notificationCapabilities } from '../core/platform';
import { asObject } from '../core/shape';
import type { Workspace } from '../core/types/machineState';
import { watchAppAway } from './lifecycle';

export const TOAST_ACTIVATED_EVENT = 'toast-activated';
/** Window event of a phone host: a notification was tapped, detail {id}. */
export const NOTIFICATION_TAP_EVENT = 'tarvo-notification-tap';
export const MAX_REMEMBERED_NOTIFICATIONS = 50;
export const LARGEST_NOTIFICATION_ID = 2_147_483_647;

export interface ToastTarget {
  machine: string;
  workspace: string;
  tab: string;
  pane: string;
}

export type NotificationSupport = 'missing' | 'default' | 'granted' | 'denied';

export function isToastTarget(value: unknown): value is ToastTarget {
  const o = asObject(value);
  return (
    o !== null &&
    typeof o.machine === 'string' &&
    typeof o.workspace === 'string' &&
    typeof o.tab === 'string' &&
    typeof o.pane === 'string'
  );
}

/** The four texts alone, so nothing else a payload carried travels on. */
function ownTarget(t: ToastTarget): ToastTarget {
  return { machine: t.machine, workspace: t.workspace, tab: t.tab, pane: t.pane };
}

function webNotification(): typeof Notification | null {
  return typeof window !== 'undefined' && typeof window.Notification === 'function'
    ? window.Notification
    : null;
}

export function browserNotificationSupport(): NotificationSupport {
  try {
    const N = webNotification();
    if (N === null) return 'missing';
    const p = N.permission;
    return p === 'granted' || p === 'denied' || p === 'default' ? p : 'missing';
  } catch {
    return 'missing';
  }
}

async function shellGranted(): Promise<boolean> {
  return (await pluginInvoke<unknown>('notification', 'is_permission_granted')) === true;
}

export async function notificationSupport(): Promise<NotificationSupport> {
  if (!hasShell()) return browserNotificationSupport();
  try {
    return (await shellGranted()) ? 'granted' : 'default';
  } catch {
    return 'missing';
  }
}

let openRequest: Promise<NotificationSupport> | null = null;

/** One request at a time: every caller while one is open shares its answer. */
export function requestNotificationPermission(): Promise<NotificationSupport> {
  if (openRequest) return openRequest;
  const request = (async (): Promise<NotificationSupport> => {
    if (!hasShell()) {
      const N = webNotification();
      if (N === null) return 'missing';
      const current = browserNotificationSupport();
      if (current !== 'default') return current;
      try {
        const answer = await N.requestPermission();
        return answer === 'granted' || answer === 'denied' ? answer : 'default';
      } catch {
        return 'missing';
      }
    }
    try {
      if (notificationCapabilities().askOnFirstAlert && (await shellGranted())) return 'granted';
      const answer = await pluginInvoke<unknown>('notification', 'request_permission');
      return answer === 'granted' ? 'granted' : 'denied';
    } catch {
      return 'missing';
    }
  })();
  openRequest = request;
  void request.finally(() => {
    if (openRequest === request) openRequest = null;
  });
  return request;
}

// The phone host asks for permission on the first alert, at most once per page run, and never
// while the app is away from the screen.
const appAway = watchAppAway();
let alertAsk: Promise<NotificationSupport> | null = null;

async function allowedAtAlert(): Promise<boolean> {
  if (await shellGranted()) return true;
  if (alertAsk === null) {
    if (appAway.away()) return false;
    alertAsk = requestNotificationPermission();
  }
  await alertAsk;
  // The system's answer now, so an alert that raced a yes still goes out.
  return shellGranted();
}

interface RememberedNotification {
  id: number;
  tag: string;
  target: ToastTarget;
}

// Oldest first; a tap on a forgotten id only opens the app.
let remembered: RememberedNotification[] = [];
let lastNotificationId: number | null = null;

function firstNotificationId(): number {
  return Math.floor(Math.random() * Math.floor(LARGEST_NOTIFICATION_ID / 2)) + 1;
}

/** The phone notification id of a tag: kept while the tag is remembered, else the next one. */
export function notificationIdFor(tag: string, target: ToastTarget): number {
  const at = remembered.findIndex((r) => r.tag === tag);
  let id: number;
  if (at >= 0) {
    id = remembered[at]!.id;
    remembered.splice(at, 1);
  } else {
    id =
      lastNotificationId === null
        ? firstNotificationId()
        : lastNotificationId >= LARGEST_NOTIFICATION_ID
          ? 1
          : lastNotificationId + 1;
    lastNotificationId = id;
  }
  remembered.push({ id, tag, target: ownTarget(target) });
  while (remembered.length > MAX_REMEMBERED_NOTIFICATIONS) remembered.shift();
  return id;
}

/** The pane address of a remembered phone notification, else null. */
export function targetForNotification(id: number): ToastTarget | null {
  const entry = remembered.find((r) => r.id === id);
  return entry ? ownTarget(entry.target) : null;
}

/** Hears the phone host's taps; an id that is not a number or not remembered is dropped. */
export function listenNotificationTaps(callback: (target: ToastTarget) => void): () => void {
  if (typeof window === 'undefined') return () => {};
  const onTap = (event: Event) => {
    const id = asObject((event as CustomEvent<unknown>).detail)?.id;
    if (typeof id !== 'number') return;
    const target = targetForNotification(id);
    if (target !== null) callback(target);
  };
  window.addEventListener(NOTIFICATION_TAP_EVENT, onTap);
  return () => window.removeEventListener(NOTIFICATION_TAP_EVENT, onTap);
}

/** Whether the toast was handed to the platform (not whether anyone clicked it). */
export async function sendDesktopNotification(
  title: string,
  body: string,
  tag: string,
  target?: ToastTarget | null,
  windowsDesktop: boolean = isWindowsDesktopClient(),
): Promise<boolean> {
  if (!hasShell()) {
    try {
      const N = webNotification();
      if (N === null || N.permission !== 'granted') return false;
      new N(title, { body, tag });
      return true;
    } catch {
      return false;
    }
  }
  try {
    const phone = notificationCapabilities().askOnFirstAlert;
    if (!(phone ? await allowedAtAlert() : await shellGranted())) return false;
    if (windowsDesktop && target) {
      try {
        await invoke('notify_with_target', { title, body, target: ownTarget(target) });
        return true;
      } catch {
        // shown below without the click-through
      }
    }
    const options: Record<string, unknown> = { title, body };
    if (phone) {
      // Private: a secure lock screen hides the session's title.
      options.visibility = 0;
      if (target) options.id = notificationIdFor(tag, target);
    }
    await pluginInvoke('notification', 'notify', { options });
    return true;
  } catch {
    return false;
  }
}

/** Hears clicked toasts; a payload that is not a pane address is dropped. Answers the stop. */
export function listenToastActivated(callback: (target: ToastTarget) => void): () => void {
  if (!hasShell()) return () => {};
  const stopTaps = notificationCapabilities().tapByIntent
    ? listenNotificationTaps(callback)
    : () => {};
  const stopClicks = listen<unknown>(TOAST_ACTIVATED_EVENT, (payload) => {
    if (isToastTarget(payload)) callback(ownTarget(payload));
  });
  return () => {
    stopTaps();
    stopClicks();
  };
}

/** The address of a pane on one machine; null when the pane is not in the tree or no machine is named. */
export function toastTargetFor(
  paneId: string,
  workspaces: readonly Workspace[],
  machineId: string | null,
): ToastTarget | null {
  if (machineId === null) return null;
  for (const workspace of workspaces) {
    for (const tab of workspace.tabs) {
      if (tab.panes.some((p) => p.id === paneId)) {
        return { machine: machineId, workspace: workspace.id, tab: tab.id, pane: paneId };
      }
    }
  }
  return null;
}

export type ToastLanding =
  | { kind: 'select'; machineId: string; workspaceId: string; tabId: string; paneId: string | null }
  | { kind: 'wait' }
  | { kind: 'focusOnly' };

/** Where a clicked toast lands, looked up in that machine's tree only. */
export function resolveToastTarget(
  target: ToastTarget,
  admitted: readonly string[],
  trees: Readonly<Record<string, readonly Workspace[] | undefined>>,
): ToastLanding {
  if (!admitted.includes(target.machine) || !Object.hasOwn(trees, target.machine))
    return { kind: 'focusOnly' };
  const tree = trees[target.machine];
  if (tree === undefined) return { kind: 'focusOnly' };
  for (const workspace of tree) {
    for (const tab of workspace.tabs) {
      if (tab.panes.some((p) => p.id === target.pane)) {
        return {
          kind: 'select',
          machineId: target.machine,
          workspaceId: workspace.id,
          tabId: tab.id,
          paneId: target.pane,
        };
      }
    }
  }
  for (const workspace of tree) {
    if (workspace.tabs.some((t) => t.id === target.tab)) {
      return {
        kind: 'select',
        machineId: target.machine,
        workspaceId: workspace.id,
        tabId: target.tab,
        paneId: null,
      };
    }
  }
  return tree.length === 0 ? { kind: 'wait' } : { kind: 'focusOnly' };
}

/** Test hook: a fresh page run's permission requests, alert-time ask and phone ids. */
export function resetNotificationsForTests(lastId: number | null = null): void {
  openRequest = null;
  alertAsk = null;
  remembered = [];
  lastNotificationId = lastId;
}
