// The Session permissions sheet: the answers "Allow for this session" left standing on a session's
// agent panes, each with Remove, and Remove all asked first. One revoke at a time; the list is
// read from the tree, so a removed grant goes when the machine's next tree says so.

import { useEffect, useId, useRef, useState } from 'react';
import { revokeSessionGrants } from '../../agent/cards/permissionStacks';
import type { ControlRequester } from '../../core/controlRequester';
import { useScopeDenial } from '../../hooks/scopes';
import { NOT_CONNECTED, relativeAge } from '../../core/text';
import type { Tab } from '../../core/types/machineState';
import { useAlive } from '../kit/alive';
import { ConfirmDialog, DialogShell } from '../kit/DialogShell';
import {
  PER_SESSION_HEADING,
  PER_SESSION_NOTE,
  REMOVE_ALL_BODY,
  REMOVE_ALL_TITLE,
  revokeErrorText,
  sessionGroupName,
  workspaceSessionGrants,
  SESSION_GRANTS_EMPTY,
  SESSION_GRANTS_LIFETIME,
  SESSION_PERMISSIONS_TITLE,
  grantSessionName,
  pinnedGrantPanes,
  sheetGrantPanes,
  sheetRevokeError,
  type SessionGrant,
  type SessionPermissionPane,
} from '../../sessions/sessionGrants';
import './sessionDialogs.css';

/** Takes back one grant of a pane by its key, or every grant of the pane without one. */
export type RevokeGrants = (paneId: string, key?: string) => Promise<unknown>;

export function SessionGrantList(props: {
  grants: readonly SessionGrant[];
  label: string;
  now: number;
  disabled: boolean;
  disabledReason?: string | null;
  onRemove: (grant: SessionGrant) => void;
}) {
  return (
    <ul className="grant-list" aria-label={props.label}>
      {props.grants.map((g) => (
        <li key={g.key} className="grant-row">
          <span className="grant-text">
            <span className="grant-name">{g.label}</span>
            <span className="grant-meta">
              {g.tool} · granted {relativeAge(g.granted_at, props.now)}
            </span>
          </span>
          <button
            type="button"
            className="button"
            aria-label={`Remove ${g.label}`}
            title={props.disabledReason ?? undefined}
            disabled={props.disabled}
            onClick={() => props.onRemove(g)}
          >
            Remove
          </button>
        </li>
      ))}
    </ul>
  );
}

export interface SessionPermissionsDialogProps {
  sessionName: string;
  panes: readonly SessionPermissionPane[];
  revoke: RevokeGrants;
  /** Why this device may not remove them (no "agent" scope), or null when it may. */
  removeDenial: string | null;
  onClose: () => void;
  now?: number;
}

export function SessionPermissionsDialog(props: SessionPermissionsDialogProps) {
  const { panes, revoke } = props;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [now] = useState(() => props.now ?? Date.now());
  const alive = useRef(true);
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const held = panes.filter((p) => p.grants.length > 0);
  const many = panes.length > 1;
  const disabled = busy || props.removeDenial !== null;

  // After a revoke the pressed Remove may have gone with its grant: the focus goes to Close.
  const [settled, setSettled] = useState(0);
  useEffect(() => {
    if (settled === 0 || confirming) return;
    const root = panel.current?.closest('[role="dialog"]');
    if (root instanceof HTMLElement && !root.contains(document.activeElement))
      root.querySelector<HTMLButtonElement>('.dialog-close')?.focus();
  }, [settled, panes, confirming]);

  const run = (steps: readonly (() => Promise<unknown>)[]) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    void (async () => {
      try {
        // One after another; the first refusal stops the rest.
        for (const step of steps) await step();
      } catch (reason) {
        if (alive.current) setError(sheetRevokeError(reason));
      }
      if (!alive.current) return;
      setBusy(false);
      setSettled((n) => n + 1);
    })();
  };

  return (
    <>
      <DialogShell
        title={`${SESSION_PERMISSIONS_TITLE} for ${props.sessionName}`}
        scrim="base"
        closable
        closeDisabled={busy}
        onCancel={props.onClose}
        onScrimPress={props.onClose}
      >
        <div ref={panel} className="grant-sheet">
          {held.length === 0 ? (
            <p className="dialog-body">{SESSION_GRANTS_EMPTY}</p>
          ) : (
            panes
              .filter((p) => p.grants.length > 0 || many)
              .map((p) => (
                <section key={p.paneId} className="grant-group">
                  {many && <h3 className="grant-group-title">{p.title}</h3>}
                  {p.grants.length === 0 ? (
                    <p className="grant-meta">{SESSION_GRANTS_EMPTY}</p>
                  ) : (
                    <SessionGrantList
                      grants={p.grants}
                      label={
                        many
                          ? `${SESSION_PERMISSIONS_TITLE}: ${p.title}`
                          : SESSION_PERMISSIONS_TITLE
                      }
                      now={now}
                      disabled={disabled}
                      disabledReason={props.removeDenial}
                      onRemove={(g) => run([() => revoke(p.paneId, g.key)])}
                    />
                  )}
                </section>
              ))
          )}
          {error !== null && (
            <p className="dialog-field-error" role="alert">
              {error}
            </p>
          )}
          <p className="grant-meta">{SESSION_GRANTS_LIFETIME}</p>
        </div>
        <div className="dialog-actions">
          {held.length > 0 && (
            <button
              type="button"
              className="button button-danger"
              title={props.removeDenial ?? undefined}
              disabled={disabled}
              onClick={() => setConfirming(true)}
            >
              Remove all
            </button>
          )}
        </div>
      </DialogShell>
      {confirming && (
        <ConfirmDialog
          title={REMOVE_ALL_TITLE}
          body={REMOVE_ALL_BODY}
          confirmLabel="Remove all"
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            run(held.map((p) => () => revoke(p.paneId)));
          }}
        />
      )}
    </>
  );
}

/** The sheet over a session of the tree: its panes fixed at open, their grants read as they are now. */
export function SessionPermissionsSheet(props: {
  tab: Tab;
  revoke: RevokeGrants;
  removeDenial: string | null;
  onClose: () => void;
}) {
  const [pinned] = useState(() => pinnedGrantPanes(props.tab));
  const panes = sheetGrantPanes(props.tab, pinned);
  if (panes.length === 0) return null;
  return (
    <SessionPermissionsDialog
      sessionName={grantSessionName(props.tab)}
      panes={panes}
      revoke={props.revoke}
      removeDenial={props.removeDenial}
      onClose={props.onClose}
    />
  );
}

/**
 * The workspace settings' "Per session" group: every session grant of the workspace's sessions,
 * one list per grant-bearing agent pane, removed one at a time. Nothing drawn when none is held.
 */
export function WorkspaceSessionGrants(props: {
  request: ControlRequester | null;
  sessions: readonly Tab[];
  now?: number;
}) {
  const ids = useId();
  const denial = useScopeDenial('agent');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [now] = useState(() => props.now ?? Date.now());
  const alive = useAlive();
  const groups = workspaceSessionGrants(props.sessions);
  if (groups.length === 0) return null;
  const { request } = props;
  const reason = denial ?? (request === null ? NOT_CONNECTED : null);
  const remove = (paneId: string, key: string) => {
    if (busy || request === null) return;
    setBusy(true);
    setError(null);
    revokeSessionGrants(request, paneId, key)
      .catch((failure: unknown) => {
        if (alive.current) setError(revokeErrorText(failure));
      })
      .finally(() => {
        if (alive.current) setBusy(false);
      });
  };
  return (
    <section className="dialog-field workspace-dialog-group" aria-labelledby={`${ids}-head`}>
      <h3 id={`${ids}-head`} className="dialog-field-label">
        {PER_SESSION_HEADING}
      </h3>
      <p className="workspace-dialog-hint">{PER_SESSION_NOTE}</p>
      {groups.map((group) => {
        const name = sessionGroupName(group);
        return (
          <div key={group.pane.id} className="grant-group">
            <h4 className="grant-group-title">{name}</h4>
            <SessionGrantList
              grants={group.grants}
              label={name}
              now={now}
              disabled={busy || reason !== null}
              disabledReason={reason}
              onRemove={(g) => remove(group.pane.id, g.key)}
            />
          </div>
        );
      })}
      {error !== null && (
        <p className="dialog-field-error" role="alert">
          {error}
        </p>
      )}
      <p className="grant-meta">{SESSION_GRANTS_LIFETIME}</p>
    </section>
  );
}
