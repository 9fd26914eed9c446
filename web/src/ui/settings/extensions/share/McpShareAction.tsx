// "Share with the fleet…" on a Claude user MCP server: how the fleet holds it, and a dialog that
// shows what it runs, lets the person mark environment or header names plain (every other value
// stays on this machine), picks the machines, checks the fleet's budget and ends on the done view.
// Outside a fleet, without the machine scope or on a daemon without fleet tools it draws nothing.

import { useMemo, useState } from 'react';
import type { ControlRequester } from '../../../../core/controlRequester';
import type { DaemonInfo } from '../../../../core/hello';
import { scopeDenial } from '../../../../core/trust';
import { useCapBinding } from '../../../../fleet/capDigests';
import { fleetCapabilities } from '../../../../fleet/fleetCaps';
import { supportsFleetCaps } from '../../../../fleet/fleetVersions';
import { useCapMembersNow } from '../../../../fleet/machinesWaiting';
import { namesAnd } from '../../../../machines/fleetWords';
import type { ExtensionServer } from '../../../../settings/extensions';
import {
  mcpNextSteps,
  mcpRuns,
  mcpSecretNames,
  mcpShareable,
  mcpShareOf,
  mcpValueEstimate,
  plainToSend,
  shareMcpServer,
} from '../../../../settings/mcp/mcpShare';
import {
  capBudgetFor,
  encodedBytes,
  everyMemberCurrent,
  shareFits,
} from '../../../../settings/share/capBudget';
import { capAsks, capWaitingCount } from '../../../../settings/share/memberReports';
import { hellosById } from '../../../../settings/share/shareFleet';
import * as W from '../../../../settings/share/shareWords';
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

export interface McpShareActionProps {
  /** The picked machine's requester; used only with this device's "machine" scope. */
  request: ControlRequester | null;
  hello: DaemonInfo | null;
  server: ExtensionServer;
  canOpen: (daemonId: string) => boolean;
  onOpen: (daemonId: string) => void;
  /** Every hello the page knows, for the members' versions and so the budget. */
  hellos?: readonly (DaemonInfo | null)[];
}

export function McpShareAction(props: McpShareActionProps) {
  const { hello, server } = props;
  const eligible =
    props.request !== null &&
    scopeDenial(hello, 'machine') === null &&
    supportsFleetCaps(hello) &&
    mcpShareable(server);
  const request = eligible ? props.request : null;
  const { fleet, adopt } = useShareFleet(request, eligible);
  const [open, setOpen] = useState(false);
  const [done, setDone] = useState<{
    line: string;
    machines: 'all' | string[];
    secrets: number;
  } | null>(null);
  const [opener, setOpener] = useState<HTMLElement | null>(null);
  // Members' reports, judged against the key binding of the copy the fleet holds, once computed.
  const members = useCapMembersNow(fleet?.id);
  const field = `cap.mcp.${server.name}`;
  const held = useMemo(
    () =>
      fleet == null ? null : (fleetCapabilities(fleet.fields).find((c) => c.key === field) ?? null),
    [fleet, field],
  );
  const binding = useCapBinding(held) ?? undefined;
  if (request === null || fleet === undefined || fleet === null) return null;
  const host: ShareHost = {
    request,
    fleet,
    adopt,
    sharingId: hello?.machineId,
    canOpen: props.canOpen,
    onOpen: props.onOpen,
  };
  const share = mcpShareOf(fleet, server);
  return (
    <div className="share-content" data-testid="mcp-share">
      {share.shared !== null && (
        <p className="share-status" data-shared>
          {sharedTarget(share.shared, fleet.members, fleet.name)}
        </p>
      )}
      {share.shared !== null && binding !== undefined && (
        <ShareWaitingLink count={capWaitingCount(fleet.fields, field, members, binding)} />
      )}
      <button
        type="button"
        className="button"
        onClick={(e) => {
          setOpener(e.currentTarget);
          setOpen(true);
        }}
      >
        {share.shared !== null ? W.SHARE_AGAIN : W.SHARE_ITEM}
      </button>
      {open && (
        <McpShareDialog
          {...props}
          host={host}
          returnFocus={opener}
          onClose={() => setOpen(false)}
          onShared={(machines, secrets) => {
            setOpen(false);
            setDone({ line: W.sharedItemLine(server.name, fleet.name), machines, secrets });
          }}
        />
      )}
      {done !== null && (
        <ShareDoneView
          line={done.line}
          kept
          steps={mcpNextSteps(
            server,
            done.secrets,
            done.machines,
            fleet.members,
            host.sharingId,
            capAsks(fleet.fields, field, members, binding),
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

export function McpShareDialog(
  props: McpShareActionProps & {
    host: ShareHost;
    returnFocus: HTMLElement | null;
    onClose: () => void;
    onShared: (machines: 'all' | string[], secrets: number) => void;
  },
) {
  const { host, server } = props;
  const share = mcpShareOf(host.fleet, server);
  const [choice, setChoice] = useState<MachineChoice>(() => choiceOf(share.shared ?? undefined));
  const [marked, setMarked] = useState<ReadonlySet<string>>(() => new Set());
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const names = mcpSecretNames(server);
  const plain = plainToSend(server, marked);
  const secrets = names.length - plain.length;
  const machines = choiceValue(choice, host.fleet.members);
  const budget = capBudgetFor(
    everyMemberCurrent(host.fleet.members, hellosById(props.hellos ?? [])),
  );
  const bytes = encodedBytes(
    mcpValueEstimate(server, plain, machines ?? 'all', host.sharingId ?? ''),
  );
  const overBudget = !shareFits(share.usage, share.field, bytes, budget);
  const target =
    machines === null || machines === 'all'
      ? W.everyMachine(host.fleet.name)
      : namesAnd(
          host.fleet.members.filter((m) => machines.includes(m.machineId)).map((m) => m.name),
        );
  const toggle = (name: string, on: boolean) =>
    setMarked((was) => {
      const next = new Set(was);
      if (on) next.add(name);
      else next.delete(name);
      return next;
    });
  const submit = async () => {
    if (machines === null || busy) return;
    setBusy(true);
    setMessage(null);
    const outcome = await shareMcpServer(host.request, server, plain, machines);
    setBusy(false);
    if (outcome.kind === 'shared') {
      if (outcome.fleet !== null) host.adopt(outcome.fleet);
      props.onShared(machines, secrets);
    } else setMessage(outcome.text);
  };
  return (
    <DialogShell
      title={W.contentTitle(server.name, host.fleet.name)}
      scrim="base"
      returnFocus={props.returnFocus}
      closeDisabled={busy}
      onCancel={props.onClose}
    >
      <div className="dialog-body share-body">
        <p className="ext-note">{W.MCP_INTRO}</p>
        {share.shared !== null && <p className="ext-note">{W.SHARE_AGAIN_NOTE}</p>}
        <dl className="ext-fields">
          <div className="ext-field" data-wide>
            <dt>{W.MCP_RUNS}</dt>
            <dd>
              <ShownItem text={mcpRuns(server)} />
            </dd>
          </div>
        </dl>
        {names.length > 0 && (
          <fieldset className="share-machines" disabled={busy}>
            <legend className="share-legend">{W.MCP_SECRETS_LEGEND}</legend>
            <p className="share-quiet">{W.MCP_SECRETS_NOTE}</p>
            <ul className="share-env-rows">
              {names.map((name) => (
                <li key={name} className="share-env-row">
                  <label className="share-choice">
                    <input
                      type="checkbox"
                      aria-label={W.mcpPlainLabel(name)}
                      checked={marked.has(name)}
                      onChange={(e) => toggle(name, e.currentTarget.checked)}
                    />
                    <code className="share-env-name">
                      <ShownItem text={name} />
                    </code>
                  </label>
                  <span className="share-quiet">
                    {marked.has(name) ? W.MCP_PLAIN : W.MCP_SECRET}
                  </span>
                </li>
              ))}
            </ul>
          </fieldset>
        )}
        <ShareMachines
          legend={W.PICKER_LEGEND}
          members={host.fleet.members}
          value={choice}
          disabled={busy}
          onChange={setChoice}
        />
        <p className="ext-quiet">{W.mcpSummary(server.name, target, secrets)}</p>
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
