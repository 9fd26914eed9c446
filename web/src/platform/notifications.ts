// Desktop notifications: permission, delivery through the shell (with a pane address where the
// platform can carry one back) or the web notification interface, and the click that returns
// the address. A refusal anywhere is silence: the sender answers false.

import { hasShell, invoke, listen, pluginInvoke } from '@appshell/index';
import { isWindowsDesktopClient, notificationCapabilities } from '../core/platform';
import { asObject } from '../core/shape';
import type { Workspace } from '../core/types/machineState';

export const TOAST_ACTIVATED_EVENT = 'toast-activated';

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
    if (!(await shellGranted())) return false;
    if (windowsDesktop && target) {
      try {
        await invoke('notify_with_target', { title, body, target: ownTarget(target) });
        return true;
      } catch {
        // shown below without the click-through
      }
    }
    await pluginInvoke('notification', 'notify', { options: { title, body } });
    return true;
  } catch {
    return false;
  }
}

/** Hears clicked toasts; a payload that is not a pane address is dropped. Answers the stop. */
export function listenToastActivated(callback: (target: ToastTarget) => void): () => void {
  if (!hasShell()) return () => {};
  return listen<unknown>(TOAST_ACTIVATED_EVENT, (payload) => {
    if (isToastTarget(payload)) callback(ownTarget(payload));
  });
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

/** Test hook: forgets an open permission request. */
export function resetNotificationsForTests(): void {
  openRequest = null;
}
