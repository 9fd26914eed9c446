// "Share with the fleet…" on a user skill or an installed plugin: how the fleet holds the item,
// and a dialog that shares it with the machines picked, ending on the done view. Outside a fleet,
// without the machine scope or on a daemon that takes no shared content, it draws nothing.

import { useEffect, useState } from 'react';
import type { ControlRequester } from '../../../../core/controlRequester';
import type { DaemonInfo } from '../../../../core/hello';
import { scopeDenial } from '../../../../core/trust';
import { namesAnd } from '../../../../machines/fleetWords';
import { compareVersions } from '../../../../releases/versions';
import {
  contentField,
  readContentCopy,
  shareableItem,
  shareContentItem,
  type ContentKind,
} from '../../../../settings/share/contentShare';
import { useCapMembersNow } from '../../../../fleet/machinesWaiting';
import { contentAsks, contentWaitingCount } from '../../../../settings/share/memberReports';
import { nextSteps } from '../../../../settings/share/nextSteps';
import * as W from '../../../../settings/share/shareWords';
import { batchParams, readBatchResults } from '../../../../settings/share/bulkShare';
import {
  capBudgetFor,
  everyMemberCurrent,
  trimToBytes,
} from '../../../../settings/share/capBudget';
import { hellosById } from '../../../../settings/share/shareFleet';
import { useShareFleet } from '../../../../settings/share/useShareFleet';
import { DialogShell } from '../../../kit/DialogShell';
import type { ShareHost } from './SettingsShare';
import {
  choiceOf,
  choiceValue,
  sharedTarget,
  ShareDialogEnd,
  ShareDoneView,
  ShareMachines,
  ShownItem,
  type MachineChoice,
} from './ShareParts';
import { ShareWaitingLink } from './ShareWaitingLink';

/** Daemons from this version take shared skills and plugins. */
export const SHARED_CONTENT_SINCE = '0.670.0';

export interface ContentShareActionProps {
  requester: ControlRequester | null;
  hello: DaemonInfo | null;
  kind: ContentKind;
  name: string;
  description?: string;
  /** The folder whose files are shared, as the machine names it. */
  folder?: string;
  canOpen: (daemonId: string) => boolean;
  onOpen: (daemonId: string) => void;
  /** Every hello the page knows, for the members' versions and so the budget. */
  hellos?: readonly (DaemonInfo | null)[];
}

export function ContentShareAction(props: ContentShareActionProps) {
  const { hello, kind, name } = props;
  const order = compareVersions(hello?.build?.version, SHARED_CONTENT_SINCE);
  const eligible =
    props.requester !== null &&
    scopeDenial(hello, 'machine') === null &&
    order !== null &&
    order >= 0 &&
    shareableItem(kind, name);
  const request = eligible ? props.requester : null;
  const { fleet, adopt } = useShareFleet(request, eligible);
  const [open, setOpen] = useState(false);
  const [done, setDone] = useState<{ line: string; machines: 'all' | string[] } | null>(null);
  const [opener, setOpener] = useState<HTMLElement | null>(null);
  // Members' reports, so the next steps and the waiting link follow what each machine says.
  const members = useCapMembersNow(fleet?.id);
  const field = contentField(kind, name);
  if (request === null || fleet === undefined || fleet === null || field === null) return null;
  const host: ShareHost = {
    request,
    fleet,
    adopt,
    sharingId: hello?.machineId,
    canOpen: props.canOpen,
    onOpen: props.onOpen,
  };
  const copy = readContentCopy(fleet.fields, field);
  return (
    <div className="share-content" data-testid="content-share">
      {copy !== null && (
        <p className="share-status" data-shared>
          {sharedTarget(copy.machines, fleet.members, fleet.name)}
        </p>
      )}
      {copy !== null && (
        <ShareWaitingLink count={contentWaitingCount(fleet.fields, field, members)} />
      )}
      <button
        type="button"
        className="button"
        onClick={(e) => {
          setOpener(e.currentTarget);
          setOpen(true);
        }}
      >
        {copy !== null ? W.SHARE_AGAIN : W.SHARE_ITEM}
      </button>
      {open && (
        <ContentShareDialog
          {...props}
          host={host}
          again={copy !== null}
          held={copy?.machines}
          returnFocus={opener}
          onClose={() => setOpen(false)}
          onShared={(machines) => {
            setOpen(false);
            setDone({ line: W.sharedItemLine(name, fleet.name), machines });
          }}
        />
      )}
      {done !== null && (
        <ShareDoneView
          line={done.line}
          kept
          steps={nextSteps(
            kind,
            done.machines,
            fleet.members,
            host.sharingId,
            contentAsks(fleet.fields, field, members),
          )}
          returnFocus={opener}
          canOpen={props.canOpen}
          onOpen={props.onOpen}
          onDone={() => setDone(null)}
        />
      )}
    </div>
  );
}

export function ContentShareDialog(
  props: ContentShareActionProps & {
    host: ShareHost;
    again: boolean;
    held: 'all' | string[] | undefined;
    returnFocus: HTMLElement | null;
    onClose: () => void;
    onShared: (machines: 'all' | string[]) => void;
  },
) {
  const { host, kind, name } = props;
  const [choice, setChoice] = useState<MachineChoice>(() => choiceOf(props.held));
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [facts, setFacts] = useState<Record<string, unknown> | null>(null);
  const { request } = host;
  // One dry run gives the size the field would take, to judge it against the fleet's budget.
  useEffect(() => {
    let live = true;
    request('fleet.capability.share', batchParams([{ kind, name }], 'all', true)).then(
      (reply) => {
        const result = readBatchResults(reply)?.[0];
        if (live && result?.ok === true) setFacts(result.facts);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [request, kind, name]);
  const machines = choiceValue(choice, host.fleet.members);
  const budget = capBudgetFor(
    everyMemberCurrent(host.fleet.members, hellosById(props.hellos ?? [])),
  );
  const overBudget =
    facts !== null &&
    trimToBytes(
      [{ item: { kind, name }, facts }],
      host.fleet.fields,
      machines ?? 'all',
      host.sharingId ?? '',
      budget,
    ).fit.length === 0;
  const target =
    machines === null || machines === 'all'
      ? W.everyMachine(host.fleet.name)
      : namesAnd(
          host.fleet.members.filter((m) => machines.includes(m.machineId)).map((m) => m.name),
        );
  const submit = async () => {
    if (machines === null) return;
    setBusy(true);
    setMessage(null);
    const outcome = await shareContentItem(host.request, kind, name, machines);
    setBusy(false);
    if (outcome.kind === 'shared') {
      if (outcome.fleet !== null) host.adopt(outcome.fleet);
      props.onShared(machines);
    } else setMessage(outcome.text);
  };
  return (
    <DialogShell
      title={W.contentTitle(name, host.fleet.name)}
      scrim="base"
      returnFocus={props.returnFocus}
      closeDisabled={busy}
      onCancel={props.onClose}
    >
      <div className="dialog-body share-body">
        <p className="ext-note">{W.CONTENT_INTRO[kind]}</p>
        {props.again && <p className="ext-note">{W.SHARE_AGAIN_NOTE}</p>}
        <dl className="ext-fields">
          <div className="ext-field">
            <dt>name</dt>
            <dd>
              <ShownItem text={name} />
            </dd>
          </div>
          {props.description !== undefined && (
            <div className="ext-field" data-wide>
              <dt>description</dt>
              <dd>{props.description}</dd>
            </div>
          )}
          {props.folder !== undefined && (
            <div className="ext-field" data-wide>
              <dt>copies</dt>
              <dd>
                <ShownItem text={props.folder} />
              </dd>
            </div>
          )}
        </dl>
        <ShareMachines
          legend={W.PICKER_LEGEND}
          members={host.fleet.members}
          value={choice}
          disabled={busy}
          onChange={setChoice}
        />
        <p className="ext-quiet">{W.contentSummary(name, target)}</p>
        {overBudget && <p className="share-warn">{W.FLEET_FULL}</p>}
      </div>
      <ShareDialogEnd
        message={message}
        busy={busy}
        label={W.SHARE}
        disabled={machines === null || overBudget}
        onCancel={props.onClose}
        onSubmit={() => void submit()}
      />
    </DialogShell>
  );
}
