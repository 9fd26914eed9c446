// The sidebar's babysit surfaces: one start dialog and one inspector for the sessions of every
// machine the window shows, each opened for a session reference and drawn only while its machine
// still offers babysitting and the session is still there. Opening one closes the other.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { SessionRef, Tab } from '../core/types/machineState';
import { drivenSessionPane } from '../sessions/awaits';
import type { PaneFocusApi } from '../sessions/paneFocus';
import { BabysitDialog } from './BabysitDialog';
import {
  CardsUnsupportedError,
  keptFor,
  PR_ONLY_NOTICE,
  startWatch,
  surfaceKey,
  tabName,
  type BabysitApi,
  type InspectAnchor,
  type SessionBabysit,
} from './babysitting';
import { WatchInspector } from './WatchInspector';

export interface BabysitSurfaces {
  /** The machine's row entry points; the same object while its operations stay the same. */
  babysitFor(machineId: string): SessionBabysit | null;
  /** The open dialog or inspector, to draw once. */
  surfaces: ReactNode;
}

interface Open {
  ref: SessionRef;
  /** Each opening is its own, so a late answer closes only the dialog it belongs to. */
  id: number;
}

function prLink(raw: unknown): string | undefined {
  if (typeof raw !== 'object' || raw === null) return undefined;
  const url = (raw as { url?: unknown }).url;
  return typeof url === 'string' && url !== '' ? url : undefined;
}

export function useBabysit(
  apiFor: (machineId: string) => BabysitApi | null,
  findTab: (ref: SessionRef) => Tab | null,
  refOf: (machineId: string, tabId: string) => SessionRef | null,
  paneFocusOn: (machineId: string) => PaneFocusApi | null,
): BabysitSurfaces {
  const [dialog, setDialog] = useState<Open | null>(null);
  const [inspector, setInspector] = useState<(Open & { anchor: InspectAnchor }) | null>(null);
  const openings = useRef(0);
  const current = useRef<number | null>(null);
  const latestRefOf = useRef(refOf);
  useEffect(() => {
    latestRefOf.current = refOf;
  });
  const kept = useRef(new Map<string, { api: BabysitApi; value: SessionBabysit }>());

  const babysitFor = useCallback(
    (machineId: string): SessionBabysit | null =>
      keptFor(kept.current, machineId, apiFor(machineId), (api) => ({
        limits: api.limits,
        onStart(tabId) {
          const ref = latestRefOf.current(machineId, tabId);
          if (ref === null) return;
          openings.current += 1;
          current.current = openings.current;
          setInspector(null);
          setDialog({ ref, id: openings.current });
        },
        onInspect(tabId, anchor) {
          const ref = latestRefOf.current(machineId, tabId);
          if (ref === null) return;
          openings.current += 1;
          current.current = null;
          setDialog(null);
          setInspector({ ref, id: openings.current, anchor });
        },
      })),
    [apiFor],
  );

  let surfaces: ReactNode = null;
  if (dialog !== null) {
    const api = apiFor(dialog.ref.machineId);
    const tab = findTab(dialog.ref);
    const pane = tab === null ? null : drivenSessionPane(tab);
    // Gone once its machine, its session or its driven pane is: it does not come back by itself.
    if (api === null || tab === null || pane === null) setDialog(null);
    else {
      const { id } = dialog;
      const close = () => {
        if (current.current !== id) return;
        current.current = null;
        setDialog((open) => (open?.id === id ? null : open));
      };
      surfaces = (
        <BabysitDialog
          key={`${surfaceKey(dialog.ref, dialog.ref.tabId)}:${id}`}
          name={tabName(tab)}
          prefill={prLink(pane.pr)}
          limits={api.limits}
          machineName={api.machineName !== '' ? api.machineName : undefined}
          onCancel={close}
          onStart={async (target) => {
            try {
              await startWatch(api.request, pane.id, target);
            } catch (error) {
              // The pull request did start: a second Start must not replace that watch.
              if (!(error instanceof CardsUnsupportedError) || !error.prWatched) throw error;
              api.noteError(PR_ONLY_NOTICE);
            }
            close();
          }}
        />
      );
    }
  } else if (inspector !== null) {
    const { machineId } = inspector.ref;
    const api = apiFor(machineId);
    const tab = findTab(inspector.ref);
    if (api === null || tab === null) setInspector(null);
    else {
      const { id } = inspector;
      const close = () => setInspector((open) => (open?.id === id ? null : open));
      const focus = paneFocusOn(machineId);
      // Bringing another session forward leaves this one behind, and its inspector with it.
      const leaving: PaneFocusApi | null =
        focus === null
          ? null
          : {
              find: (paneId) => focus.find(paneId),
              focus: (paneId) => {
                close();
                focus.focus(paneId);
              },
            };
      surfaces = (
        <WatchInspector
          key={`${surfaceKey(inspector.ref, tab.id)}:${id}`}
          tab={tab}
          machineId={machineId}
          anchor={inspector.anchor}
          api={api}
          focus={leaving}
          onClose={close}
        />
      );
    }
  }
  return { babysitFor, surfaces };
}
