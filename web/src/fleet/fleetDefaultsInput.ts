// Everything the Fleet defaults tab and sheet read, gathered once: the one visible fleet's
// record and member states, every paired machine as a defaults member (a page's live reading
// while it has one, else the last tree the carrier saw), the fleet write and the greyed reason.

import { useCallback, useMemo } from 'react';
import { hasScope } from '../core/trust';
import type { MachinePages } from '../settings/machinePages';
import { fleetMemberSettings } from '../settings/machineFleetSource';
import { isLocalMachineId } from '../machines/localIds';
import { asLine, needsScopeToChangeDefaults, notConnectedAll } from '../machines/fleetWords';
import type { MergedRecord } from '../workspaces/carrier';
import {
  useFleetCandidates,
  useFleetMemberStates,
  useFleetRecord,
  writeFleetFields,
  type LiveCandidate,
} from '../workspaces/fleetCarrier';
import { TOMBSTONE } from '../workspaces/fleetRecord';
import {
  defaultsMemberOf,
  fleetDefaultsView,
  type DefaultsCard,
  type DefaultsLive,
  type DefaultsMember,
  type DefaultsView,
} from './fleetDefaults';
import type { DefaultWrite } from './fleetDefaultHooks';

/** The words for a fleet whose record carries no name. */
const UNNAMED_FLEET = 'Your machines';

export function recordFleetName(record: MergedRecord | null): string {
  const value = record?.fields.name?.value;
  return typeof value === 'string' && value !== TOMBSTONE && value.trim() !== ''
    ? value
    : UNNAMED_FLEET;
}

/** A row of the Machines list, as far as the defaults read it. */
export interface DefaultsListRow {
  id: string;
  name: string;
  seenAt?: number | null;
}

export interface FleetDefaultsInput {
  fleetName: string;
  record: MergedRecord | null;
  view: DefaultsView;
  members: DefaultsMember[];
  write: DefaultWrite;
  nameOf: (machineId: string) => string;
  /** Why every editor is greyed; null while some member takes a default. */
  disabledReason: string | null;
}

function liveOf(
  row: DefaultsListRow,
  pages: MachinePages,
  candidate: LiveCandidate | undefined,
): DefaultsLive | null {
  const page = Object.hasOwn(pages, row.id) ? pages[row.id] : null;
  if (page != null) {
    const member = fleetMemberSettings(page);
    const live: DefaultsLive = {
      connected: true,
      settings: member.settings,
      sources: member.sources,
    };
    if (member.useFleetDefault !== undefined) live.useFleetDefault = member.useFleetDefault;
    return live;
  }
  if (candidate === undefined) return null;
  // No page: the last tree the carrier saw, with no way to send.
  const live: DefaultsLive = { connected: false };
  if (candidate.settings !== undefined) live.settings = candidate.settings;
  if (candidate.sources !== undefined) live.sources = candidate.sources;
  return live;
}

export function useFleetDefaultsInput(
  rows: readonly DefaultsListRow[],
  pages: MachinePages,
  cards?: Readonly<Record<string, DefaultsCard>>,
): FleetDefaultsInput {
  const record = useFleetRecord();
  const states = useFleetMemberStates();
  const candidates = useFleetCandidates();
  const members = useMemo(
    () =>
      rows.map((row) => {
        const candidate = candidates.find((c) => c.machineId === row.id);
        const page = Object.hasOwn(pages, row.id) ? pages[row.id] : null;
        return defaultsMemberOf(
          {
            id: row.id,
            name: row.name,
            thisComputer: isLocalMachineId(row.id),
            lastConnectedAt: candidate?.lastConnectedAt ?? row.seenAt ?? null,
          },
          Object.hasOwn(states, row.id) ? states[row.id] : undefined,
          page?.hello ?? candidate?.hello ?? null,
          liveOf(row, pages, candidate),
          cards?.[row.id],
        );
      }),
    [rows, pages, candidates, states, cards],
  );
  const names = useMemo(() => new Map(rows.map((r) => [r.id, r.name])), [rows]);
  const nameOf = useCallback((id: string) => names.get(id) ?? id, [names]);
  // The one visible fleet; with two the writer refuses, naming why.
  const write = useCallback<DefaultWrite>((values) => writeFleetFields(values), []);
  const view = useMemo(() => fleetDefaultsView(record?.fields, members), [record, members]);
  const inFleet = members.filter((m) => m.inFleet !== false);
  const helloOf = (id: string) => {
    const page = Object.hasOwn(pages, id) ? pages[id] : null;
    return page?.hello ?? null;
  };
  let disabledReason: string | null = null;
  if (!inFleet.some((m) => hasScope(helloOf(m.id), 'machine'))) {
    const connected = inFleet.filter((m) => helloOf(m.id) !== null);
    disabledReason =
      connected.length > 0 || inFleet.length === 0
        ? asLine(needsScopeToChangeDefaults('machine'))
        : asLine(
            notConnectedAll(
              inFleet.map((m) => ({ name: m.name, lastConnectedAt: m.lastConnectedAt })),
            ),
          );
  }
  return {
    fleetName: recordFleetName(record),
    record,
    view,
    members,
    write,
    nameOf,
    disabledReason,
  };
}
