// "Agent-saved logins" in the KeePass plugin's detail: the groups agents saved logins into, one
// per workspace, each removable (also while the database is locked). Only the newest read shows.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import { agentGroupsApi } from '../../../keepass/api';
import type { AgentGroupsList, KeePassAgentGroup } from '../../../keepass/records';
import { refusalText } from '../../../settings/tools/toolsWords';
import { ConfirmDialog } from '../../kit/DialogShell';
import { useToasts } from '../../kit/toast';
import './toolsRows.css';

export const NO_AGENT_LOGINS = 'No agent-saved logins yet.';
export const KEEPASS_LOCKED = 'The KeePass database is locked.';

const loginCount = (n: number) => (n === 1 ? '1 login' : `${n} logins`);

/** The row's description: the group's path, and the count when the entries are known. */
export function agentGroupLine(group: KeePassAgentGroup): string {
  const path = group.group.join(' / ');
  return group.entries === undefined ? path : `${path}, ${loginCount(group.entries.length)}`;
}

export function KeePassAgentGroups(props: { requester: ControlRequester; refreshKey?: unknown }) {
  const { requester } = props;
  const toasts = useToasts();
  const [read, setRead] = useState<AgentGroupsList | { error: string } | null>(null);
  const [removing, setRemoving] = useState<KeePassAgentGroup | null>(null);
  const serial = useRef(0);

  const readGroups = useCallback(() => {
    const mine = ++serial.current;
    agentGroupsApi(requester)
      .list()
      .then(
        (list) => {
          if (mine === serial.current) setRead(list);
        },
        (error: unknown) => {
          if (mine === serial.current) setRead({ error: refusalText(error) });
        },
      );
  }, [requester]);
  useEffect(() => readGroups(), [readGroups, props.refreshKey]);

  const remove = (group: KeePassAgentGroup) => {
    setRemoving(null);
    agentGroupsApi(requester)
      .remove(group.workspace_id)
      .then((reply) => {
        if (reply.audit_warning !== undefined)
          toasts.push({ title: reply.audit_warning, tone: 'warn' });
      })
      .catch((error: unknown) => toasts.push({ title: refusalText(error), tone: 'error' }))
      .finally(readGroups);
  };

  return (
    <section className="tools-section" aria-label="Agent-saved logins">
      <h4 className="tools-section-title">Agent-saved logins</h4>
      {read !== null && 'error' in read && (
        <p className="tools-status-line" data-tone="error" role="alert">
          {read.error}
        </p>
      )}
      {read !== null && 'groups' in read && (
        <>
          {read.locked && <p className="tools-quiet-line">{KEEPASS_LOCKED}</p>}
          {!read.locked && read.groups.length === 0 && (
            <p className="tools-quiet-line">{NO_AGENT_LOGINS}</p>
          )}
          {read.groups.length > 0 && (
            <ul className="tools-lines tools-agent-groups">
              {read.groups.map((g) => (
                <li key={g.workspace_id} className="tools-agent-group">
                  <div className="tools-row-pair">
                    <span className="tools-line-title">{g.workspace_name}</span>
                    <span className="tools-line-text">{agentGroupLine(g)}</span>
                    <button
                      type="button"
                      className="button"
                      aria-label={`Remove ${g.workspace_name}`}
                      onClick={() => setRemoving(g)}
                    >
                      Remove
                    </button>
                  </div>
                  {(g.entries ?? []).length > 0 && (
                    <ul className="tools-lines tools-agent-entries">
                      {g.entries!.map((e) => (
                        <li key={e.id} className="tools-line">
                          <span className="tools-line-text">{e.title}</span>
                          <span className="tools-line-note">
                            {[e.username, e.url].filter((x) => x !== undefined).join(', ')}
                          </span>
                        </li>
                      ))}
                    </ul>
                  )}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      {removing !== null && (
        <ConfirmDialog
          title={`Remove the agent logins of ${removing.workspace_name}?`}
          body="Agents in this workspace stop being able to use these logins. The entries stay in your KeePass database and in the browser, and a later save starts a new group."
          confirmLabel="Remove"
          onCancel={() => setRemoving(null)}
          onConfirm={() => remove(removing)}
        />
      )}
    </section>
  );
}
