// A session that finished and archived itself says so in a toast once its tab is gone; with a
// saved conversation the toast opens New session on that session's workspace, set to resume it.
// The notice draws nothing itself: the control hook reaches it through the handler slot.

import { useEffect, useRef, type RefObject } from 'react';
import type { SessionArchivedEvent } from '../../core/controlEvents';
import { useToasts } from '../../ui/kit/toast';
import { vendorDisplayName } from '../catalog';

export type ArchivedHandler = (machineId: string, event: SessionArchivedEvent) => void;

export interface ArchivedResume {
  machineId: string;
  workspaceId: string;
  vendor: string;
  sessionId: string;
}

export const ARCHIVED_KEPT = 'Its conversation is kept; resume it from New session';
export const ARCHIVED_RESUME = 'Click to resume it';
const TITLE_MAX = 40;

function cut(title: string): string {
  const points = [...title];
  return points.length > TITLE_MAX ? `${points.slice(0, TITLE_MAX).join('')}…` : title;
}

export function archivedToast(event: SessionArchivedEvent): { title: string; detail: string } {
  const title =
    event.title !== undefined && event.title !== ''
      ? `"${cut(event.title)}" finished and archived itself`
      : `A ${vendorDisplayName(event.vendor)} session finished and archived itself`;
  return { title, detail: event.session_id !== undefined ? ARCHIVED_RESUME : ARCHIVED_KEPT };
}

export function SessionArchivedNotice({
  handlerRef,
  resume,
  activeMachineId,
}: {
  handlerRef: RefObject<ArchivedHandler | null>;
  resume: (target: ArchivedResume) => void;
  activeMachineId: string;
}) {
  const toasts = useToasts();
  const shown = useRef<string[]>([]);
  const active = useRef(activeMachineId);
  const latestResume = useRef(resume);
  useEffect(() => {
    latestResume.current = resume;
  });

  // Another active machine: the toasts about the last one go.
  useEffect(() => {
    if (active.current === activeMachineId) return;
    active.current = activeMachineId;
    for (const id of shown.current.splice(0)) toasts.dismiss(id);
  }, [activeMachineId, toasts]);

  useEffect(() => {
    handlerRef.current = (machineId, event) => {
      const raisedOn = active.current;
      const sessionId = event.session_id;
      const onSelect =
        sessionId === undefined
          ? undefined
          : () => {
              if (active.current !== raisedOn) return;
              latestResume.current({
                machineId,
                workspaceId: event.workspace_id,
                vendor: event.vendor,
                sessionId,
              });
            };
      const id = toasts.push({
        ...archivedToast(event),
        tone: 'info',
        ...(onSelect !== undefined ? { onSelect } : {}),
      });
      shown.current.push(id);
    };
    return () => {
      handlerRef.current = null;
    };
  }, [handlerRef, toasts]);
  return null;
}
