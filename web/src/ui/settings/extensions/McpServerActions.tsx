// What a person can do to one MCP server from its detail, in this order: copy it to the other
// CLI, approve a folder's server that waits, sign in or out, and switch it off or on for the
// machine. Each action decides for itself whether it applies, shows its own line, and goes away
// on a daemon that does not know its request. The page remounts these per connection, workspace
// and server, so nothing stale carries over.

import { useRef, useState } from 'react';
import { isUnsupportedRefusal } from '../../../core/controlError';
import type { ControlRequester } from '../../../core/controlRequester';
import { isPlainObject } from '../../../core/read';
import { openExternal } from '../../../platform/links';
import type { ExtensionServer } from '../../../settings/extensions';
import {
  approveExpect,
  approveFailure,
  approveTarget,
  listOutOfDate,
  offersApprove,
  offersCopy,
  SIGN_IN_NOTE,
  signOutFailure,
  switchFailure,
  switchNote,
  UNTRUSTED_NOTE,
} from '../../../settings/mcp/mcpActions';
import {
  isApproveUnsupported,
  isOffOnMachine,
  isSignInUnsupported,
  isSwitchUnsupported,
  markApproveUnsupported,
  markSignInUnsupported,
  markSwitchUnsupported,
  offersAuthenticate,
  offersSignOut,
  switchedRow,
  type McpStatusRow,
  type McpVendor,
} from '../../../settings/mcp/mcpStatus';
import { useMcpSignIn } from '../../../settings/mcp/useMcpSignIn';
import type { McpStatusView } from '../../../settings/mcp/useMcpStatus';
import { ConfirmDialog, DialogShell } from '../../kit/DialogShell';
import { CopyMcpAction } from './CopyMcpAction';

type Line = { failed: boolean; text: string } | null;

function ActionLine({ line }: { line: Line }) {
  if (line === null) return null;
  return (
    <p className={line.failed ? 'ext-error' : 'ext-status'} role={line.failed ? 'alert' : 'status'}>
      {line.text}
    </p>
  );
}

const unsupportedOn = (link: string | null, test: (link: string) => boolean) =>
  link === null || test(link);

export interface McpServerActionsProps {
  /** The machine's requester with this device's "machine" scope, else null. */
  request: ControlRequester | null;
  workspaceId: string | null;
  server: ExtensionServer;
  /** The configuration scope the server comes from; null for a row only the status knows. */
  configScope: string | null;
  row: McpStatusRow | undefined;
  status: McpStatusView;
  onListChanged?: () => void;
}

export function McpServerActions(props: McpServerActionsProps) {
  const { request, server, row, status } = props;
  const listChanged = () => props.onListChanged?.();
  return (
    <div className="mcp-actions" data-testid="mcp-actions">
      {offersCopy(server, props.configScope) && (
        <CopyMcpAction
          request={request}
          name={server.name}
          source="claude"
          link={status.link}
          onCopied={listChanged}
        />
      )}
      <McpApproveAction
        request={request}
        workspaceId={props.workspaceId}
        server={server}
        configScope={props.configScope}
        row={row}
        status={status}
        onListChanged={listChanged}
      />
      <McpSignInAction
        request={request}
        workspaceId={props.workspaceId}
        name={server.name}
        row={row}
        status={status}
      />
      {row !== undefined && props.configScope !== null && (
        <McpSwitchAction
          vendor="claude"
          request={request}
          row={row}
          available={status.available}
          link={status.link}
          onSwitched={(enabled) => {
            status.patch(switchedRow(row, enabled), 'machine');
            status.refresh();
          }}
        />
      )}
    </div>
  );
}

export function McpApproveAction(props: {
  request: ControlRequester | null;
  workspaceId: string | null;
  server: ExtensionServer;
  configScope: string | null;
  row: McpStatusRow | undefined;
  status: McpStatusView;
  onListChanged: () => void;
}) {
  const { request, server, row, status, workspaceId } = props;
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState<Line>(null);
  const [untrusted, setUntrusted] = useState(false);
  const offered =
    offersApprove(server, props.configScope, row, workspaceId) &&
    !unsupportedOn(status.link, isApproveUnsupported);
  if (!offered && !untrusted && line === null) return null;

  const approve = () => {
    setAsking(false);
    if (request === null || workspaceId === null || busy) return;
    setBusy(true);
    setLine(null);
    request('extensions.mcp.approve', {
      vendor: 'claude',
      workspace_id: workspaceId,
      name: server.name,
      expect: approveExpect(server),
    }).then(
      (reply) => {
        setBusy(false);
        const trusted = !(isPlainObject(reply) && reply.trusted === false);
        setUntrusted(!trusted);
        if (row !== undefined)
          status.patch({ ...row, state: trusted ? 'unknown' : 'pending' }, 'workspace');
        status.refresh();
      },
      (error: unknown) => {
        setBusy(false);
        if (isUnsupportedRefusal(error)) {
          if (status.link !== null) markApproveUnsupported(status.link);
          return;
        }
        setLine({ failed: true, text: approveFailure(error) });
        if (listOutOfDate(error)) props.onListChanged();
      },
    );
  };

  return (
    <div className="mcp-action">
      {offered && (
        <button
          type="button"
          className="button button-primary"
          disabled={request === null || busy}
          onClick={() => setAsking(true)}
        >
          {busy ? 'Approving…' : 'Approve'}
        </button>
      )}
      {untrusted && <p className="ext-note">{UNTRUSTED_NOTE}</p>}
      <ActionLine line={line} />
      {asking && (
        <ApproveDialog server={server} onCancel={() => setAsking(false)} onConfirm={approve} />
      )}
    </div>
  );
}

function ApproveDialog(props: {
  server: ExtensionServer;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const cancel = useRef<HTMLButtonElement>(null);
  const { target, environment } = approveTarget(props.server);
  return (
    <DialogShell
      title="Approve this server?"
      width="narrow"
      scrim="above"
      focusRef={cancel}
      onCancel={props.onCancel}
    >
      <div className="dialog-body">
        <p>
          Claude will start this in its sessions in this folder. It comes from the folder&apos;s
          .mcp.json, so check that it is what you expect.
        </p>
        <pre className="mcp-target" data-testid="mcp-approve-target">
          {target}
        </pre>
        {environment !== null && <p className="ext-quiet">{environment}</p>}
      </div>
      <div className="dialog-actions">
        <button ref={cancel} type="button" className="button" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="button" className="button button-primary" onClick={props.onConfirm}>
          Approve
        </button>
      </div>
    </DialogShell>
  );
}

export function McpSignInAction(props: {
  request: ControlRequester | null;
  workspaceId: string | null;
  name: string;
  row: McpStatusRow | undefined;
  status: McpStatusView;
}) {
  const { request, name, row, status } = props;
  const markUnsupported = () => {
    if (status.link !== null) markSignInUnsupported(status.link);
  };
  const signIn = useMcpSignIn({
    request,
    name,
    workspaceId: props.workspaceId,
    open: openExternal,
    onSignedIn: status.refresh,
    onUnsupported: markUnsupported,
  });
  const [address, setAddress] = useState('');
  const [askingOut, setAskingOut] = useState(false);
  const [outBusy, setOutBusy] = useState(false);
  const [line, setLine] = useState<Line>(null);
  const phase = signIn.state;
  const unsupported = unsupportedOn(status.link, isSignInUnsupported);
  const authenticate = offersAuthenticate(row) && !unsupported;
  const signOut = offersSignOut(row) && !unsupported;
  if (!authenticate && !signOut && phase.phase === 'idle' && line === null) return null;

  const signOutNow = () => {
    setAskingOut(false);
    if (request === null || outBusy) return;
    setOutBusy(true);
    setLine(null);
    request('extensions.mcp.logout', {
      vendor: 'claude',
      name,
      ...(props.workspaceId !== null ? { workspace_id: props.workspaceId } : {}),
    }).then(
      () => {
        setOutBusy(false);
        setLine({ failed: false, text: 'Signed out.' });
        status.refresh();
      },
      (error: unknown) => {
        setOutBusy(false);
        if (isUnsupportedRefusal(error)) {
          markUnsupported();
          return;
        }
        setLine({ failed: true, text: signOutFailure(error) });
      },
    );
  };

  return (
    <div className="mcp-action" data-testid="mcp-sign-in">
      {phase.phase === 'waiting' ? (
        <div className="mcp-sign-in-wait">
          <p className="ext-status" role="status">
            Finish the sign-in in your browser.
          </p>
          {!phase.opened && (
            <label className="mcp-field">
              <span className="ext-quiet">Sign-in address</span>
              <input
                className="ext-search mcp-input"
                readOnly
                value={phase.url}
                onFocus={(e) => e.currentTarget.select()}
              />
            </label>
          )}
          <label className="mcp-field">
            <span className="ext-quiet">
              Browser on another computer? Paste the address it ended on
            </span>
            <input
              className="ext-search mcp-input"
              value={address}
              placeholder="http://localhost:49152/callback?..."
              onChange={(e) => setAddress(e.currentTarget.value)}
            />
          </label>
          <div className="ext-detail-actions">
            <button
              type="button"
              className="button button-primary"
              disabled={address.trim() === '' || phase.finishing}
              onClick={() => signIn.finish(address)}
            >
              Finish
            </button>
            <button type="button" className="button" onClick={signIn.cancel}>
              Cancel
            </button>
          </div>
          {phase.finishError !== null && (
            <p className="ext-error" role="alert">
              {phase.finishError}
            </p>
          )}
        </div>
      ) : (
        <>
          {authenticate && (
            <>
              <button
                type="button"
                className="button button-primary"
                disabled={request === null || phase.phase === 'starting'}
                onClick={signIn.start}
              >
                Authenticate
              </button>
              <p className="ext-hint">{SIGN_IN_NOTE}</p>
            </>
          )}
          {signOut && (
            <button
              type="button"
              className="button"
              disabled={request === null || outBusy}
              onClick={() => setAskingOut(true)}
            >
              Sign out
            </button>
          )}
        </>
      )}
      {phase.phase === 'signed_in' && <ActionLine line={{ failed: false, text: 'Signed in.' }} />}
      {phase.phase === 'failed' && <ActionLine line={{ failed: true, text: phase.text }} />}
      <ActionLine line={line} />
      {askingOut && (
        <ConfirmDialog
          title={`Sign out of ${name}?`}
          body="The Claude CLI on this machine forgets this server's sign-in. Authenticate signs in again."
          confirmLabel="Sign out"
          onCancel={() => setAskingOut(false)}
          onConfirm={signOutNow}
        />
      )}
    </div>
  );
}

/** Switches a server off or on for every session of that CLI on the machine. */
export function McpSwitchAction(props: {
  vendor?: McpVendor;
  request: ControlRequester | null;
  row: McpStatusRow;
  available: boolean;
  link: string | null;
  onSwitched: (enabled: boolean) => void;
}) {
  const vendor = props.vendor ?? 'claude';
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState<Line>(null);
  if (!props.available || unsupportedOn(props.link, isSwitchUnsupported)) return null;
  const enable = isOffOnMachine(props.row);
  const request = props.request;

  const flip = () => {
    if (request === null || busy) return;
    setBusy(true);
    setLine(null);
    request('extensions.mcp.set_enabled', { vendor, name: props.row.name, enabled: enable }).then(
      () => {
        setBusy(false);
        props.onSwitched(enable);
      },
      (error: unknown) => {
        setBusy(false);
        if (isUnsupportedRefusal(error)) {
          if (props.link !== null) markSwitchUnsupported(props.link);
          return;
        }
        setLine({ failed: true, text: switchFailure(error) });
      },
    );
  };

  return (
    <div className="mcp-action">
      <button type="button" className="button" disabled={request === null || busy} onClick={flip}>
        {enable ? 'Enable' : 'Disable'}
      </button>
      <p className="ext-hint">{switchNote(vendor, enable)}</p>
      <ActionLine line={line} />
    </div>
  );
}
