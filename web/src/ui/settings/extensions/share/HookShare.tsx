// Sharing user hooks from the Hooks tab: Select mode over the user scope's hook items (drawn only
// in a fleet whose every member takes hooks), the dialog's list of what each checked hook is and
// needs, and the hooks the fleet already holds.

import type { ReactNode } from 'react';
import type { ControlRequester } from '../../../../core/controlRequester';
import type { DaemonInfo } from '../../../../core/hello';
import { scopeDenial } from '../../../../core/trust';
import { daemonAtLeast, FLEET_HOOKS_MIN_VERSION } from '../../../../fleet/fleetVersions';
import { useCapMembersNow } from '../../../../fleet/machinesWaiting';
import { namesAnd } from '../../../../machines/nameLists';
import type { ExtensionScope } from '../../../../settings/extensions';
import type { BatchResult, BulkItem } from '../../../../settings/share/bulkShare';
import {
  bulkHooks,
  HOOK_COPY_NOTE,
  HOOK_PROGRAMS_NOTE,
  HOOK_SELECT_NOTE,
  hookAdaptNotes,
  hookBarSummary,
  hookCheckSummary,
  hookField,
  hookProgramsLine,
  hooksGate,
  hooksNeedVersion,
  hookWhat,
  readHookCheck,
  sharedHookItems,
  type HookItem,
} from '../../../../settings/share/hookShare';
import { hellosById, type ShareFleet } from '../../../../settings/share/shareFleet';
import * as W from '../../../../settings/share/shareWords';
import { useShareFleet } from '../../../../settings/share/useShareFleet';
import { BulkSelectGroup } from './BulkShare';
import { contentWaitingCount } from '../../../../settings/share/memberReports';
import { sharedTarget } from './ShareParts';
import { ShareWaitingLink } from './ShareWaitingLink';
import './hookShare.css';

export const HOOKS_SHARED_HEADING = 'Shared with the fleet';

interface HookShareProps {
  requester: ControlRequester | null;
  hello: DaemonInfo | null;
  hellos: readonly (DaemonInfo | null)[];
}

/** Whether this machine's daemon takes hooks, through a connection with the machine scope. */
const takesHooks = (props: HookShareProps): boolean =>
  props.requester !== null &&
  scopeDenial(props.hello, 'machine') === null &&
  daemonAtLeast(props.hello, FLEET_HOOKS_MIN_VERSION);

/** The version note that replaces Select mode while a member cannot take hooks. */
function HooksBlocker({ fleet, hellos }: { fleet: ShareFleet; hellos: HookShareProps['hellos'] }) {
  const gate = hooksGate(fleet.members, hellosById(hellos));
  if (gate === null) return null;
  return (
    <p className="share-warn" role="note">
      {hooksNeedVersion(fleet.name)}
      {gate.tooOld.length > 0 && ` ${W.updateFirst(namesAnd(gate.tooOld))}`}
      {gate.unknown.length > 0 && ` ${W.cannotConfirm(namesAnd(gate.unknown))}`}
    </p>
  );
}

export function HookSelectGroup(
  props: HookShareProps & {
    /** The user scope, whose hooks are offered. */
    scope: ExtensionScope | undefined;
    canOpen: (daemonId: string) => boolean;
    onOpen: (daemonId: string) => void;
    children: ReactNode;
  },
) {
  const items = bulkHooks(props.scope?.hooks);
  const eligible = takesHooks(props);
  // One fleet read serves the tab: the shared list and Select mode, both renewed by a share.
  const fleetState = useShareFleet(eligible ? props.requester : null, eligible);
  if (!eligible) return <>{props.children}</>;
  const byName = new Map(items.map((i) => [i.name, i]));
  const { fleet } = fleetState;
  return (
    <>
      {fleet !== undefined && fleet !== null && <HookShareStatus fleet={fleet} />}
      <BulkSelectGroup
        fleetState={fleetState}
        kind="hook"
        requester={props.requester}
        hello={props.hello}
        hellos={props.hellos}
        items={items}
        canOpen={props.canOpen}
        onOpen={props.onOpen}
        note={HOOK_SELECT_NOTE}
        blocker={(fleet) =>
          hooksGate(fleet.members, hellosById(props.hellos)) === null ? null : (
            <HooksBlocker fleet={fleet} hellos={props.hellos} />
          )
        }
        barLine={(chosen: readonly BulkItem[]) =>
          hookBarSummary(
            chosen.length,
            chosen.reduce((n, c) => n + (byName.get(c.name)?.rows.length ?? 0), 0),
          )
        }
        checked={(ready) => <HookShareList ready={ready} items={items} />}
      >
        {props.children}
      </BulkSelectGroup>
    </>
  );
}

/** The bulk dialog's list of checked hooks: what each is, what it needs, and how its rows travel. */
export function HookShareList(props: {
  ready: readonly BatchResult[];
  items: readonly HookItem[];
}) {
  const checks = props.ready
    .filter((r) => r.kind === 'hook')
    .map((r) => ({
      name: r.name,
      check: readHookCheck(r.facts, props.items.find((i) => i.name === r.name)?.rows ?? []),
    }));
  if (checks.length === 0) return null;
  const summary = hookCheckSummary(checks.map((c) => c.check));
  return (
    <div className="share-hooks" data-testid="hook-share-list">
      {summary !== null && <p className="share-warn">{summary}</p>}
      <ul className="share-env-rows">
        {checks.map(({ name, check }) => {
          const programs = hookProgramsLine(check.programs);
          const adapt = hookAdaptNotes(check.adapt);
          return (
            <li key={name} className="share-hook-row">
              <span className="share-hook-name">{name}</span>
              <span className="share-quiet">{hookWhat(check.files, check.rows)}</span>
              {programs !== null && <span className="share-warn">{programs}</span>}
              {adapt !== null && <span className="share-warn">{adapt}</span>}
              <details className="share-hook-details">
                <summary>Details</summary>
                <dl className="share-hook-travels">
                  {check.travels.map((t, i) => (
                    <div key={i} className="share-hook-travel">
                      <dt>here</dt>
                      <dd>
                        <code>{t.here}</code>
                      </dd>
                      <dt>travels as</dt>
                      <dd>{t.as === null ? 'unknown' : <code>{t.as}</code>}</dd>
                    </div>
                  ))}
                </dl>
              </details>
            </li>
          );
        })}
      </ul>
      <p className="ext-note">{HOOK_COPY_NOTE}</p>
      <p className="ext-note">{HOOK_PROGRAMS_NOTE}</p>
    </div>
  );
}

/** The hook items the fleet holds a live copy of, under "Shared with the fleet". */
/** A listed item's field; its name was read from that field, so it always has one. */
const hookFieldOf = (name: string): string => hookField(name) ?? '';

export function HookShareStatus({ fleet }: { fleet: ShareFleet }) {
  const members = useCapMembersNow(fleet.id);
  const shared = sharedHookItems(fleet.fields);
  if (shared.length === 0) return null;
  return (
    <section className="ext-scope share-hooks-shared" aria-label={HOOKS_SHARED_HEADING}>
      <h3 className="ext-scope-heading">{HOOKS_SHARED_HEADING}</h3>
      <ul className="share-env-rows">
        {shared.map(({ name, copy }) => (
          <li key={name} className="share-env-row">
            <span>{name}</span>
            <span className="share-status" data-shared>
              {sharedTarget(copy.machines, fleet.members, fleet.name)}
            </span>
            <ShareWaitingLink
              count={contentWaitingCount(fleet.fields, hookFieldOf(name), members)}
            />
          </li>
        ))}
      </ul>
    </section>
  );
}
