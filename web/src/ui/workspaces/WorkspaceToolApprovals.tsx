// The "Tool approvals" section: every standing grant that lets agents in the workspace act
// without asking, each removed on the machine that owns it, and the session plugin's three
// switches, turned on through a confirm step. On a shared workspace the machine-local grants of
// every other connected member are read from it and marked with its name.

import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import type { ControlRequester } from '../../core/controlRequester';
import {
  browserLoginSteeringParts,
  pluginsApi,
  sessionSwitchState,
  workspaceBrowserLoginGrants,
  workspaceDownloadGrants,
  workspaceGrants,
  workspaceHostGrants,
  workspaceLoginGrants,
  workspaceReadOnlyGrants,
  workspaceSecretGrants,
  workspaceTerminalGrants,
  type PluginInfo,
  type PluginSettingsParams,
} from '../../core/plugins';
import { errorText, foreignText } from '../../core/text';
import { useHasScope } from '../../hooks/scopes';
import { usePlugins } from '../../hooks/usePlugins';
import {
  NO_MARKS,
  type InactiveMarks,
  type SharedWorkspace,
} from '../../workspaces/sharedMachines';
import {
  grantExtent,
  HIDDEN_GRANTS,
  isLocalApproval,
  NO_MACHINE_SCOPE,
  offlineWords,
  onMachineWords,
  ownedGrants,
  secretGrantLine,
  secretSourceLabel,
  SESSION_SWITCHES,
  unreadWords,
  vaultWords,
  type GrantOwner,
  type Owned,
  type OwnedSource,
} from '../../workspaces/toolApprovals';
import { useAlive } from '../kit/alive';
import { CHANGE_REFUSED, Mark } from './WorkspaceTools';

/** Text an agent proposed, drawn cleaned so an override cannot make one grant read as another. */
const shown = (text: string) => foreignText(text, 300);

export interface MemberPlugins {
  machineId: string;
  machineName: string;
  request: ControlRequester;
  workspaceId: string;
  plugins: PluginInfo[];
}

export interface MemberGrantsFeed {
  members: MemberPlugins[];
  notes: string[];
  refresh: () => void;
}

/** The other connected members' plugin lists, read again on connects, drops and changes. */
export function useMemberGrants(
  shared: SharedWorkspace | undefined,
  homeMachineId: string,
  pluginsChanged: unknown,
): MemberGrantsFeed {
  const others = (shared?.members ?? []).filter((m) => m.machineId !== homeMachineId);
  const key = JSON.stringify(others.map((m) => [m.machineId, m.workspace.id, m.request !== null]));
  const latest = useRef(others);
  useEffect(() => {
    latest.current = others;
  });
  const [held, setHeld] = useState<{
    turn: number;
    answers: Record<string, PluginInfo[] | string>;
  }>({ turn: 0, answers: {} });
  const [asks, setAsks] = useState(0);
  const turn = useRef(0);
  useEffect(() => {
    const id = ++turn.current;
    for (const m of latest.current) {
      const request = m.request;
      if (request === null) continue;
      pluginsApi(request)
        .list(m.workspace.id)
        .then(
          (plugins) => plugins as PluginInfo[] | string,
          (failure: unknown) => errorText(failure) || 'the machine did not answer',
        )
        .then((answer) => {
          // A newer set of reads replaces what the older one answered.
          if (id === turn.current)
            setHeld((was) => ({
              turn: id,
              answers: { ...(was.turn === id ? was.answers : {}), [m.machineId]: answer },
            }));
        });
    }
  }, [key, pluginsChanged, asks]);
  const members: MemberPlugins[] = [];
  const notes: string[] = [];
  for (const m of others) {
    const answer = held.answers[m.machineId];
    if (m.request === null) notes.push(offlineWords(m.machineName));
    else if (typeof answer === 'string') notes.push(unreadWords(m.machineName, answer));
    else if (answer !== undefined)
      members.push({
        machineId: m.machineId,
        machineName: m.machineName,
        request: m.request,
        workspaceId: m.workspace.id,
        plugins: answer,
      });
  }
  return { members, notes, refresh: () => setAsks((n) => n + 1) };
}

type Api = ControlRequester;

/** Each member as an owner of its grants, with its plugins. */
export function memberOwners(feed: MemberGrantsFeed): OwnedSource<Api>[] {
  return feed.members.map((m) => ({
    owner: {
      key: m.machineId,
      api: m.request,
      workspaceId: m.workspaceId,
      refresh: feed.refresh,
      mark: onMachineWords(m.machineName),
    },
    plugins: m.plugins,
  }));
}

function GrantGroup(props: {
  heading: string;
  empty: string;
  hidden?: boolean;
  children: ReactNode[];
}) {
  const id = useId();
  return (
    <div className="workspace-grant-group" role="group" aria-labelledby={id}>
      <h4 id={id} className="grant-group-title">
        {props.heading}
      </h4>
      {props.hidden === true ? (
        <p className="workspace-dialog-hint">{HIDDEN_GRANTS}</p>
      ) : props.children.length === 0 ? (
        <p className="workspace-dialog-hint">{props.empty}</p>
      ) : (
        <ul className="workspace-tools" aria-label={props.heading}>
          {props.children}
        </ul>
      )}
    </div>
  );
}

export function WorkspaceToolApprovals(props: {
  request: ControlRequester | null;
  machineId: string;
  machineName: string;
  workspaceId: string;
  pluginsChanged: unknown;
  marks?: InactiveMarks;
  shared?: SharedWorkspace;
}) {
  const ids = useId();
  const alive = useAlive();
  const marks = props.marks ?? NO_MARKS;
  const may = useHasScope('machine');
  const home = usePlugins(
    props.request,
    props.machineId,
    props.workspaceId,
    props.pluginsChanged,
    null,
  );
  const feed = useMemberGrants(props.shared, props.machineId, props.pluginsChanged);
  const [busy, setBusy] = useState<string | null>(null);
  const inFlight = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const request = props.request;
  if (request === null) return null;

  const homeOwner: GrantOwner<Api> = {
    key: props.machineId,
    api: request,
    workspaceId: props.workspaceId,
    refresh: () => void home.refresh(),
  };
  if (props.shared !== undefined) homeOwner.mark = onMachineWords(props.machineName);
  const homeSource: OwnedSource<Api> = { owner: homeOwner, plugins: home.plugins };
  const others = memberOwners(feed);
  const disabled = busy !== null || !may;
  const title = may ? undefined : NO_MACHINE_SCOPE;

  /** Sends one change to its owner and reads that owner's list back; one at a time. */
  const change = (
    key: string,
    owner: GrantOwner<Api>,
    params: PluginSettingsParams,
    after?: () => void,
  ) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(key);
    setError(null);
    void pluginsApi(owner.api)
      .settings(params)
      .then(
        () => {
          owner.refresh();
          after?.();
        },
        (failure: unknown) => {
          if (alive.current) setError(errorText(failure) || CHANGE_REFUSED);
        },
      )
      .finally(() => {
        inFlight.current = false;
        if (alive.current) setBusy(null);
      });
  };
  const removeButton = (
    label: string,
    key: string,
    owner: GrantOwner<Api>,
    params: PluginSettingsParams,
    text = 'Remove',
  ) => (
    <button
      type="button"
      className="button"
      aria-label={label}
      title={title}
      disabled={disabled}
      onClick={() => change(`${owner.key}:${key}`, owner, params)}
    >
      {text}
    </button>
  );
  const row = (
    key: string,
    name: string,
    detail: string,
    mark: string | undefined,
    button: ReactNode,
  ) => (
    <li key={key} className="workspace-grant">
      <span className="workspace-grant-text">
        <span className="workspace-tool-name">{name}</span>
        <span className="workspace-dialog-hint">{detail}</span>
        <Mark words={mark} />
      </span>
      {button}
    </li>
  );

  const tools = ownedGrants(homeSource, others, workspaceGrants, (g) =>
    isLocalApproval(g.plugin, g.tool),
  );
  const local = <T,>(select: (p: readonly PluginInfo[], w: string) => T[]) =>
    ownedGrants(homeSource, others, select);
  const homeOnly = <T,>(select: (p: readonly PluginInfo[], w: string) => T[]): Owned<T, Api>[] =>
    select(home.plugins, props.workspaceId).map((grant) => ({ grant, owner: homeOwner }));
  const keyOf = (o: Owned<{ id: string }, Api>) => `${o.owner.key}:${o.grant.id}`;
  const sshMark = (
    kind: 'login' | 'read_only' | 'host',
    g: { host: string; source: string; target: string },
  ) => marks.grant(kind, { host: g.host, source: g.source, target: g.target });

  const session = home.plugins.find((p) => p.id === 'session');
  const homeError = home.error;

  return (
    <section className="dialog-field workspace-dialog-group" aria-labelledby={`${ids}-head`}>
      <h3 id={`${ids}-head`} className="dialog-field-label">
        Tool approvals
      </h3>
      {feed.notes.map((note) => (
        <p key={note} className="workspace-dialog-hint">
          {note}
        </p>
      ))}
      {homeError !== null ? (
        <p className="dialog-field-error">{homeError.message}</p>
      ) : tools.length === 0 ? (
        <p className="workspace-dialog-hint">
          No tools are always allowed in this workspace. Choosing Always on an approval card adds
          one here.
        </p>
      ) : (
        <ul className="workspace-tools" aria-label="Tools always allowed">
          {tools.map((o) =>
            row(
              `${o.owner.key}:${o.grant.plugin}/${o.grant.tool}`,
              o.grant.tool,
              `${o.grant.pluginTitle} · ${grantExtent(o.grant.plugin, o.grant.tool)}`,
              o.mark ?? marks.field(`approval.${o.grant.plugin}.${o.grant.tool}`),
              removeButton(
                `Remove always allow for ${o.grant.tool}`,
                `${o.grant.plugin}/${o.grant.tool}`,
                o.owner,
                {
                  plugin: o.grant.plugin,
                  clear_override: { tool: o.grant.tool, workspace_id: o.owner.workspaceId },
                },
              ),
            ),
          )}
        </ul>
      )}
      {session !== undefined &&
        SESSION_SWITCHES.map((sw) => {
          const state = sessionSwitchState(home.plugins, sw.key);
          if (!state.offered) return null;
          const send = (on: boolean, after?: () => void) =>
            change(
              `${props.machineId}:${sw.key}`,
              homeOwner,
              {
                plugin: 'session',
                workspace_id: props.workspaceId,
                workspace_values: { [sw.key]: on },
              },
              after,
            );
          return (
            <div
              key={sw.key}
              className="workspace-grant-group"
              role="group"
              aria-label={sw.heading}
            >
              <h4 className="grant-group-title">{sw.heading}</h4>
              <div className="workspace-grant">
                <span className="workspace-grant-text">
                  <span className="workspace-tool-name">{sw.tool}</span>
                  <span className="workspace-dialog-hint">{state.on ? sw.onHint : sw.offHint}</span>
                </span>
                {state.on ? (
                  <button
                    type="button"
                    className="button"
                    aria-label={`Turn off ${sw.label}`}
                    title={title}
                    disabled={disabled}
                    onClick={() => send(false)}
                  >
                    Turn off
                  </button>
                ) : (
                  <button
                    type="button"
                    className="button"
                    aria-label={`Allow ${sw.label}`}
                    title={title}
                    disabled={disabled || confirming !== null}
                    onClick={() => setConfirming(sw.key)}
                  >
                    Allow...
                  </button>
                )}
              </div>
              {confirming === sw.key && (
                <div
                  className="workspace-grant-step"
                  role="group"
                  aria-label={`Confirm ${sw.label}`}
                  onKeyDown={(event) => {
                    // Escape closes the step only, never the sheet around it.
                    if (event.key === 'Escape') {
                      event.preventDefault();
                      event.stopPropagation();
                      setConfirming(null);
                    }
                  }}
                >
                  <strong>{sw.question}</strong>
                  <span className="workspace-dialog-hint">{sw.confirm}</span>
                  <span className="workspace-member-actions">
                    <button
                      type="button"
                      className="button button-primary"
                      disabled={disabled}
                      aria-busy={busy !== null || undefined}
                      onClick={() => send(true, () => setConfirming(null))}
                    >
                      {sw.allow}
                    </button>
                    <button
                      type="button"
                      className="button"
                      disabled={busy !== null}
                      onClick={() => setConfirming(null)}
                    >
                      Back
                    </button>
                  </span>
                </div>
              )}
            </div>
          );
        })}
      <GrantGroup
        heading="Remembered SSH logins"
        empty="No SSH logins are remembered for this workspace. Choosing Remember login on a confirm-required host's card adds one here."
      >
        {homeOnly(workspaceLoginGrants).map((o) =>
          row(
            keyOf(o),
            shown(o.grant.host),
            `${shown(o.grant.target)} · logs in without asking; commands still ask`,
            sshMark('login', o.grant),
            removeButton(
              `Revoke remembered login to ${shown(o.grant.host)}`,
              o.grant.id,
              o.owner,
              { plugin: 'ssh', revoke_login_grant: o.grant.id },
              'Revoke',
            ),
          ),
        )}
      </GrantGroup>
      <GrantGroup
        heading="Read-only SSH queries"
        empty="No SSH hosts run read-only queries without asking in this workspace. Choosing Always allow read-only queries on an SSH card adds one here."
      >
        {homeOnly(workspaceReadOnlyGrants).map((o) =>
          row(
            keyOf(o),
            shown(o.grant.host),
            `${shown(o.grant.target)} · ${vaultWords(shown(o.grant.source))} · plain reads run without asking; everything else asks`,
            sshMark('read_only', o.grant),
            removeButton(
              `Remove read-only queries on ${shown(o.grant.host)}`,
              o.grant.id,
              o.owner,
              { plugin: 'ssh', revoke_read_only_grant: o.grant.id },
            ),
          ),
        )}
      </GrantGroup>
      <GrantGroup
        heading="SSH host commands"
        empty="No SSH hosts run commands without asking in this workspace. Choosing Always on an SSH card adds one here."
      >
        {homeOnly(workspaceHostGrants).map((o) =>
          row(
            keyOf(o),
            shown(o.grant.host),
            `${shown(o.grant.target)} · ${vaultWords(shown(o.grant.source))} · any command runs without asking${o.grant.sudo ? ' · with sudo' : ''}`,
            sshMark('host', o.grant),
            removeButton(`Remove commands on ${shown(o.grant.host)}`, o.grant.id, o.owner, {
              plugin: 'ssh',
              revoke_host_grant: o.grant.id,
            }),
          ),
        )}
      </GrantGroup>
      <GrantGroup
        heading="SFTP downloads"
        empty="No SFTP downloads run without asking in this workspace. Choosing Always on a download card adds one here."
      >
        {homeOnly(workspaceDownloadGrants).map((o) =>
          row(
            keyOf(o),
            shown(o.grant.host),
            `${shown(o.grant.folder)} · ${shown(o.grant.target)} · ${vaultWords(shown(o.grant.source))} · downloads run without asking${o.grant.replace ? ' · replaces files' : ''}`,
            undefined,
            removeButton(
              `Remove downloads from ${shown(o.grant.host)} into ${shown(o.grant.folder)}`,
              o.grant.id,
              o.owner,
              { plugin: 'ssh', revoke_download_grant: o.grant.id },
            ),
          ),
        )}
      </GrantGroup>
      <GrantGroup
        heading="Terminal helpers"
        empty="No terminals are cleaned up without asking in this workspace. Choosing Always on a terminal card adds one here."
      >
        {local(workspaceTerminalGrants).map((o) =>
          row(
            keyOf(o),
            'Finished terminals',
            "Agents read and close the terminals they opened once nobody drives them and nothing runs there; typing and other sessions' terminals still ask",
            o.mark,
            removeButton('Remove terminal helper approval', o.grant.id, o.owner, {
              plugin: 'terminal',
              revoke_terminal_grant: o.grant.id,
            }),
          ),
        )}
      </GrantGroup>
      <GrantGroup
        heading="Stored secrets"
        hidden={!may}
        empty="No stored secret is typed without asking in this workspace. Choosing Always on a secret card adds one here."
      >
        {local(workspaceSecretGrants).map((o) => {
          const label = secretSourceLabel(shown(o.grant.source));
          const entry = shown(o.grant.entry);
          const prompt = o.grant.prompt === undefined ? undefined : shown(o.grant.prompt);
          return row(
            keyOf(o),
            `${label} ${entry}`,
            secretGrantLine(o.grant.source, shown(o.grant.secret), prompt),
            o.mark,
            removeButton(
              `Remove stored secret approval for ${label} ${entry}`,
              o.grant.id,
              o.owner,
              { plugin: 'terminal', revoke_secret_grant: o.grant.id },
            ),
          );
        })}
      </GrantGroup>
      <GrantGroup
        heading="Browser logins"
        hidden={!may}
        empty="No site is logged in to without asking in this workspace. Choosing Always on a browser login card adds one here."
      >
        {local(workspaceBrowserLoginGrants).map((o) => {
          const label = secretSourceLabel(shown(o.grant.source));
          const entry = shown(o.grant.entry);
          const origin = shown(o.grant.origin);
          const steering = browserLoginSteeringParts(o.grant).map(shown);
          const deliver = o.grant.deliver === 'chrome' ? 'Chrome' : shown(o.grant.deliver);
          const line = `Agents log in to ${origin}, passing the session to ${deliver}, one-time code ${o.grant.totp ? 'yes' : 'no'}${steering.length > 0 ? `, only with ${steering.join(', ')}` : ''}`;
          return row(
            keyOf(o),
            `${label} ${entry}`,
            line,
            o.mark,
            removeButton(
              `Remove browser login approval for ${label} ${entry} on ${origin}`,
              o.grant.id,
              o.owner,
              { plugin: 'browser', revoke_browser_login_grant: o.grant.id },
            ),
          );
        })}
      </GrantGroup>
      {error !== null && (
        <p className="dialog-field-error" role="alert">
          {error}
        </p>
      )}
      <p className="workspace-dialog-hint">
        Removing or revoking one makes those calls ask again, from the next call on; a command
        already running finishes.
      </p>
    </section>
  );
}
