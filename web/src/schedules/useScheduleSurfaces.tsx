// The sidebar's schedule surfaces: one set dialog and one inspector for the sessions of every
// machine, each opened for a session reference and drawn only while its machine still offers
// schedules and the session (and a named schedule) is still there. Opening one closes the other.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { SessionRef, Tab } from '../core/types/machineState';
import { keptFor, surfaceKey, tabName } from '../babysit/babysitting';
import { drivenSessionPane } from '../sessions/awaits';
import { canSettle, isSettled, supportsSnooze } from '../sessions/settle';
import {
  keepaliveAvailable,
  scheduleEnded,
  scheduleToEdit,
  sessionSchedules,
  viewerZone,
  type ScheduleApi,
  type SessionScheduling,
} from './schedule';
import { ScheduleDialog } from './ScheduleDialog';
import { ScheduleInspector, type ScheduleSnooze } from './ScheduleInspector';

export interface ScheduleSurfaces {
  /** The machine's row entry points; the same object while its api stays the same. */
  schedulingFor(machineId: string): SessionScheduling | null;
  surfaces: ReactNode;
}

interface Open {
  ref: SessionRef;
  id: number;
}

/** Snoozing from a schedule: only while the session supports it and is or can be settled. */
export function canSnoozeNow(tab: Tab): boolean {
  return supportsSnooze(tab) && (isSettled(tab) || canSettle(tab));
}

export function useScheduleSurfaces(
  apiFor: (machineId: string) => ScheduleApi | null,
  findTab: (ref: SessionRef) => Tab | null,
  refOf: (machineId: string, tabId: string) => SessionRef | null,
): ScheduleSurfaces {
  const [dialog, setDialog] = useState<(Open & { target?: string }) | null>(null);
  const [inspector, setInspector] = useState<
    (Open & { anchor: HTMLElement | { x: number; y: number } }) | null
  >(null);
  const openings = useRef(0);
  const latestRefOf = useRef(refOf);
  const latestFind = useRef(findTab);
  useEffect(() => {
    latestRefOf.current = refOf;
    latestFind.current = findTab;
  });
  const kept = useRef(new Map<string, { api: ScheduleApi; value: SessionScheduling }>());

  const openDialog = useCallback((ref: SessionRef, target?: string) => {
    openings.current += 1;
    setInspector(null);
    setDialog({ ref, id: openings.current, target });
  }, []);

  const schedulingFor = useCallback(
    (machineId: string): SessionScheduling | null =>
      keptFor(kept.current, machineId, apiFor(machineId), () => ({
        onOpen(tabId) {
          const ref = latestRefOf.current(machineId, tabId);
          if (ref !== null) openDialog(ref);
        },
        onInspect(tabId, anchor) {
          const ref = latestRefOf.current(machineId, tabId);
          if (ref === null) return;
          openings.current += 1;
          setDialog(null);
          setInspector({ ref, id: openings.current, anchor });
        },
      })),
    [apiFor, openDialog],
  );

  let surfaces: ReactNode = null;
  if (dialog !== null) {
    const api = apiFor(dialog.ref.machineId);
    const tab = findTab(dialog.ref);
    const pane = tab === null ? null : drivenSessionPane(tab);
    const { target, id } = dialog;
    const adding = target === 'add';
    const existing = tab === null ? undefined : scheduleToEdit(tab, target);
    // A named schedule that vanished closes the dialog rather than fall back to another.
    const gone = target !== undefined && !adding && existing === undefined;
    if (api === null || tab === null || pane === null || gone) setDialog(null);
    else {
      const close = () => setDialog((open) => (open?.id === id ? null : open));
      const editing = adding ? undefined : existing;
      surfaces = (
        <ScheduleDialog
          key={`${surfaceKey(dialog.ref, dialog.ref.tabId)}:${target ?? ''}:${id}`}
          name={tabName(tab)}
          existing={editing}
          paneId={pane.id}
          keepalive={
            api.keepalive !== undefined && keepaliveAvailable(pane.agent, api.keepalive.cacheTtl)
          }
          weekdays={api.weekdays}
          scheduleIds={api.scheduleIds}
          adding={adding}
          zone={viewerZone()}
          onCancel={close}
          onSave={async (params) => {
            await api.request('pane.schedule.set', params);
            close();
          }}
        />
      );
    }
  } else if (inspector !== null) {
    const { ref, id } = inspector;
    const api = apiFor(ref.machineId);
    const tab = findTab(ref);
    const found = tab === null ? undefined : sessionSchedules(tab);
    const live = found?.schedules.some((s) => !scheduleEnded(s)) ?? false;
    if (api === null || tab === null || found === undefined || !live) setInspector(null);
    else {
      const close = () => setInspector((open) => (open?.id === id ? null : open));
      const paneId = found.pane.id;
      const snooze: ScheduleSnooze | undefined =
        api.snooze !== undefined && canSnoozeNow(tab)
          ? {
              latest: () => {
                const now = latestFind.current(ref);
                return now?.panes.find((p) => p.id === paneId) ?? null;
              },
              send: (until) => api.snooze?.(tab.id, until) ?? Promise.resolve(),
            }
          : undefined;
      surfaces = (
        <ScheduleInspector
          key={`${surfaceKey(ref, tab.id)}:${id}`}
          pane={found.pane}
          sessionName={tabName(tab)}
          anchor={inspector.anchor}
          api={api}
          zone={viewerZone()}
          snooze={snooze}
          onEdit={(schedule) => openDialog(ref, schedule.id)}
          onAdd={() => openDialog(ref, 'add')}
          onClose={close}
        />
      );
    }
  }
  return { schedulingFor, surfaces };
}
