// The slot picker of a split the header's layout switcher asked for: the opening it is held on
// (a tab of a workspace on one machine), and what a pick does there. A session moves whole into
// the split's tab on that machine's own checked connection; a kind starts its pane there (an
// agent through the start sheet on that vendor and profile, a terminal at once); Cancel ends the
// opening, and the held split falls back.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { SessionRef } from '../core/types/machineState';
import { readProviderProfiles } from '../agent/start/startHelpers';
import type { KindStarter } from '../agent/start/sessionKinds';
import type { SessionKind } from '../agent/start/startRequest';
import { SlotPicker } from '../ui/palette/SlotPicker';
import { useToasts } from '../ui/kit/toast';
import { moveSessionIntoSlot, slotMoveFailure } from './slotFill';
import type { StartWiring } from './startWiring';

/** An empty slot of a split waiting for its pane: picked in the slot picker, or of one kind. */
export interface SlotFill extends SessionRef {
  /** The pane's kind, opened straight on the start sheet; absent asks the slot picker. */
  kind?: SessionKind;
}

export interface SlotOpening {
  opening: SlotFill | null;
  /** Counts the openings ended without filling the slot; it only grows. */
  cancels: number;
  /** Opens the slot of that tab; an opening already up for the same tab is kept as it is. */
  open(ref: SessionRef, kind?: SessionKind): void;
  /** Ends the opening; the held split falls back. */
  cancel(): void;
  /** Ends the opening without a cancel: the slot is being filled. */
  close(): void;
}

const sameTab = (a: SessionRef, b: SessionRef) =>
  a.machineId === b.machineId && a.workspaceId === b.workspaceId && a.tabId === b.tabId;

export function useSlotOpening(): SlotOpening {
  const [held, setHeld] = useState<{ opening: SlotFill | null; cancels: number }>({
    opening: null,
    cancels: 0,
  });
  const open = useCallback(
    (ref: SessionRef, kind?: SessionKind) =>
      setHeld((h) =>
        h.opening !== null && sameTab(h.opening, ref)
          ? h
          : {
              ...h,
              opening: {
                machineId: ref.machineId,
                workspaceId: ref.workspaceId,
                tabId: ref.tabId,
                ...(kind === undefined ? {} : { kind }),
              },
            },
      ),
    [],
  );
  const cancel = useCallback(() => setHeld((h) => ({ opening: null, cancels: h.cancels + 1 })), []);
  const close = useCallback(() => setHeld((h) => ({ ...h, opening: null })), []);
  return useMemo(() => ({ ...held, open, cancel, close }), [held, open, cancel, close]);
}

export function SlotPickerHost({ slot, start }: { slot: SlotOpening; start: StartWiring }) {
  const toasts = useToasts();
  const { opening } = slot;
  const state = opening === null ? null : start.sources.stateOf(opening.machineId);
  const workspace = state?.workspaces.find((w) => w.id === opening?.workspaceId) ?? null;
  const tab = workspace?.tabs.find((t) => t.id === opening?.tabId) ?? null;
  // The opening goes with its tab, as on Cancel.
  const gone = opening !== null && tab === null;
  const { cancel, close } = slot;
  useEffect(() => {
    if (gone) cancel();
  }, [gone, cancel]);
  const openSheet = (fill: SlotFill, kind: string, vendor?: string, profileId?: string) => {
    close();
    start.sheet.open({
      machineId: fill.machineId,
      workspaceId: fill.workspaceId,
      kind: kind === 'terminal' ? 'terminal' : 'agent',
      ...(vendor !== undefined ? { vendor } : {}),
      ...(profileId !== undefined ? { profileId } : {}),
      place: { tabId: fill.tabId, onCancel: cancel },
    });
  };
  const latestOpen = useRef(openSheet);
  useEffect(() => {
    latestOpen.current = openSheet;
  });
  // An opening of a named kind skips the picker: its start sheet opens on that kind.
  const direct = !gone && opening?.kind !== undefined ? opening : null;
  useEffect(() => {
    if (direct?.kind !== undefined) latestOpen.current(direct, direct.kind);
  }, [direct]);
  if (opening === null || workspace === null || tab === null || state === null) return null;
  if (opening.kind !== undefined) return null;
  const { machineId } = opening;

  const starter: KindStarter = {
    openSheet: (kind, vendor, profileId) => openSheet(opening, kind, vendor, profileId),
    startNow: (choice) => {
      if (!start.sources.connected(machineId)) {
        slot.cancel();
        return;
      }
      slot.close();
      // A refusal is on the machine's line; the held split falls back.
      start.creation.createPane(opening, choice).then(
        (paneId) => {
          if (paneId === null) slot.cancel();
        },
        () => slot.cancel(),
      );
    },
  };

  return (
    <SlotPicker
      machineId={machineId}
      workspace={workspace}
      tabId={opening.tabId}
      context={{
        catalogs: state.catalog,
        providerProfiles: readProviderProfiles(state.settings),
      }}
      onCancel={slot.cancel}
      onPickKind={(kind, option) => kind.start(option, starter)}
      onPickSession={(picked) => {
        // Without a checked connection nothing is sent: as on Cancel.
        if (!start.sources.connected(machineId)) {
          slot.cancel();
          return;
        }
        const { request } = start.creation.startApiOn(machineId);
        slot.close();
        void moveSessionIntoSlot(request, workspace, picked.tabId, opening.tabId).then((result) => {
          const failure = slotMoveFailure(result);
          if (failure !== null) toasts.push(failure);
          if (result.moved === 0) slot.cancel();
        });
      }}
    />
  );
}
