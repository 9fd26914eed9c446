// One plugin in full on one machine: what it is doing, its settings form, what it offers the
// palette and an agent, what it did lately and the buttons that act now.

import { useState } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import {
  pluginsApi,
  switchChange,
  UNKNOWN_RESULT,
  type NeedsInputField,
  type PluginInfo,
  type ToolInfo,
  type ToolPolicy,
} from '../../../core/plugins';
import { relativeAge } from '../../../core/text';
import {
  auditChips,
  CHANGED_NOTE,
  NOTHING_YET,
  refusalText,
  stateWords,
  toolsReachLine,
} from '../../../settings/tools/toolsWords';
import { knowsClientDialog, useClientDialogs } from '../../palette/clientDialogs';
import { Segmented, Switch } from '../../kit/controls';
import { DialogShell } from '../../kit/DialogShell';
import { useToasts } from '../../kit/toast';
import { useSecondClock } from '../../kit/secondClock';
import { PluginSettingsForm } from './PluginSettingsForm';
import { KEEPASS_PLUGIN } from '../../../keepass/records';
import { KeePassAgentGroups } from './KeePassAgentGroups';
import { VaultSyncRow } from './VaultSyncRow';
import { WorkspaceValues, type WorkspaceChoice } from './WorkspaceValues';
import {
  CONFIRM_LABEL,
  MISMATCH_MESSAGE,
  useConfirmedValue,
} from '../../../hooks/useConfirmedValue';

const noTick = () => false;
const SSH_PLUGIN = 'ssh';

export const CANNOT_SHOW = 'This plugin returned something this page cannot show';
const NOT_CONNECTED = 'Not connected to the machine, so this cannot be changed.';

export interface ToolDetailProps {
  plugin: PluginInfo;
  machineId: string;
  /** Null for a dropped machine: every press refuses. */
  requester: ControlRequester | null;
  /** Reads this machine's list again; settles once it answered. */
  reread: () => Promise<void>;
  /** That machine's workspaces, for the per-workspace values. */
  workspaces?: readonly WorkspaceChoice[];
  /** The workspace in front on that machine. */
  workspaceId?: string | null;
  /** That machine's last "ssh.vault.synced" frame. */
  vaultSynced?: unknown;
}

function need(requester: ControlRequester | null): ControlRequester {
  if (requester === null) throw new Error(NOT_CONNECTED);
  return requester;
}

export function ToolDetail(props: ToolDetailProps) {
  const { plugin, requester } = props;
  const toasts = useToasts();
  const dialogs = useClientDialogs();
  // Read once per mount: the recent lines' relative times need no ticking.
  const now = useSecondClock(noTick);
  const [prompt, setPrompt] = useState<{ action: string; field: NeedsInputField } | null>(null);
  const fail = (error: unknown) => toasts.push({ title: refusalText(error), tone: 'error' });
  const store = async (change: Parameters<ReturnType<typeof pluginsApi>['settings']>[0]) => {
    await pluginsApi(need(requester)).settings(change);
    await props.reread();
  };
  const off = !plugin.enabled || plugin.status.state === 'disabled';
  const idPrefix = `tool-${props.machineId}-${plugin.id}`;

  const runAction = async (action: string, inputs?: Record<string, string>) => {
    let outcome;
    try {
      outcome = await pluginsApi(need(requester)).action(plugin.id, action, inputs);
    } catch (error) {
      if (error instanceof Error && error.message === UNKNOWN_RESULT) {
        toasts.push({ title: CANNOT_SHOW, tone: 'warn' });
        return;
      }
      throw error;
    }
    if (outcome.audit_warning !== undefined)
      toasts.push({ title: outcome.audit_warning, tone: 'warn' });
    const result = outcome.result;
    if (result.kind === 'needs_input') setPrompt({ action, field: result.field });
    else if (result.kind === 'text') {
      setPrompt(null);
      toasts.push({ title: result.message });
    } else toasts.push({ title: CANNOT_SHOW, tone: 'warn' });
    await props.reread();
  };

  return (
    <div className="tools-detail-body">
      <header className="tools-detail-head">
        <h3 className="tools-detail-title">{plugin.title}</h3>
        <p className="tools-detail-description">{plugin.description}</p>
        {plugin.source === 'external' && plugin.folder !== undefined && (
          <p className="tools-detail-folder">{`Installed from ${plugin.folder}`}</p>
        )}
        <label className="tools-enabled">
          <span>Enabled</span>
          <Switch
            className="settings-switch"
            label="Enabled"
            checked={plugin.enabled}
            disabled={requester === null || plugin.always_on === true}
            onChange={(on) => store({ plugin: plugin.id, ...switchChange(plugin, on) }).catch(fail)}
          />
        </label>
        <StatusLine plugin={plugin} />
      </header>
      <div className="tools-detail-sections" data-off={off || undefined}>
        {plugin.settings.length > 0 && (
          <section className="tools-section" aria-label="Settings">
            <h4 className="tools-section-title">Settings</h4>
            <PluginSettingsForm
              label={`${plugin.title} settings`}
              fields={plugin.settings}
              values={plugin.values}
              requester={requester}
              machineId={props.machineId}
              pluginId={plugin.id}
              disabled={off || requester === null}
              idPrefix={idPrefix}
              onSave={(key, value) =>
                store({ plugin: plugin.id, values: { [key]: value } as never })
              }
            />
          </section>
        )}
        {plugin.id === SSH_PLUGIN && requester !== null && (
          <VaultSyncRow
            requester={requester}
            synced={props.vaultSynced ?? null}
            refreshKey={plugin}
          />
        )}
        {plugin.workspace_settings.length > 0 && (
          <WorkspaceValues
            plugin={plugin}
            machineId={props.machineId}
            requester={requester}
            workspaces={props.workspaces ?? []}
            preferredId={props.workspaceId ?? null}
            disabled={off}
            idPrefix={idPrefix}
          />
        )}
        {plugin.commands.length > 0 && (
          <section className="tools-section" aria-label="Commands">
            <h4 className="tools-section-title">
              Commands <span className="tools-chip">you only</span>
            </h4>
            <ul className="tools-lines">
              {plugin.commands.map((c) => (
                <li key={c.id} className="tools-line">
                  <span className="tools-line-title">{c.title}</span>
                  <span className="tools-line-text">{c.description}</span>
                  {c.disabled_reason !== undefined && (
                    <span className="tools-line-note">{c.disabled_reason}</span>
                  )}
                  {c.scope !== undefined && <span className="tools-chip">{c.scope}</span>}
                </li>
              ))}
            </ul>
          </section>
        )}
        {plugin.tools.length > 0 && (
          <PluginToolRows
            plugin={plugin}
            disabled={requester === null}
            onPolicy={(tool, policy) =>
              store({ plugin: plugin.id, tool_policies: { [tool]: policy } }).catch(fail)
            }
            onClear={(tool, workspaceId) =>
              store({
                plugin: plugin.id,
                clear_override: { tool, workspace_id: workspaceId },
              }).catch(fail)
            }
          />
        )}
        {plugin.id === KEEPASS_PLUGIN && requester !== null && (
          <KeePassAgentGroups requester={requester} refreshKey={plugin} />
        )}
        <section className="tools-section" aria-label="Recent">
          <h4 className="tools-section-title">Recent</h4>
          {plugin.recent.length === 0 ? (
            <p className="tools-quiet-line">{NOTHING_YET}</p>
          ) : (
            <ul className="tools-lines">
              {[...plugin.recent]
                .sort((a, b) => b.ts - a.ts)
                .slice(0, 20)
                .map((line, i) => (
                  <li key={`${line.ts}-${i}`} className="tools-line">
                    <span className="tools-line-who">
                      {line.initiator === 'human' ? 'person' : line.initiator}
                    </span>
                    <span className="tools-line-when">{relativeAge(line.ts, now)}</span>
                    <span className="tools-line-text">{line.summary}</span>
                    {auditChips(line).map((chip) => (
                      <span key={chip} className="tools-chip">
                        {chip}
                      </span>
                    ))}
                    {line.reason !== undefined && (
                      <span className="tools-line-note">{line.reason}</span>
                    )}
                  </li>
                ))}
            </ul>
          )}
        </section>
        {(() => {
          // An action opening a client dialog this build lacks is left out.
          const actions = plugin.actions.filter(
            (a) => a.opens === undefined || knowsClientDialog(a.opens),
          );
          if (actions.length === 0) return null;
          return (
            <section className="tools-section" aria-label="Actions">
              <h4 className="tools-section-title">Actions</h4>
              <div className="tools-actions">
                {actions.map((a) => (
                  <button
                    key={a.id}
                    type="button"
                    className="button"
                    disabled={requester === null}
                    onClick={() => {
                      if (a.opens !== undefined)
                        dialogs.open(a.opens, { machineId: props.machineId });
                      else runAction(a.id).catch(fail);
                    }}
                  >
                    {a.title}
                  </button>
                ))}
              </div>
            </section>
          );
        })()}
      </div>
      <p className="tools-footer">
        {'Log '}
        <code>{plugin.audit_path}</code>
      </p>
      {prompt !== null && (
        <InputDialog
          field={prompt.field}
          onCancel={() => setPrompt(null)}
          onSubmit={(value) => runAction(prompt.action, { [prompt.field.key]: value })}
        />
      )}
    </div>
  );
}

function StatusLine({ plugin }: { plugin: PluginInfo }) {
  const { status } = plugin;
  if (status.state === 'ready') return null;
  const lines: string[] = [];
  if (status.state === 'missing') {
    const looked = status.looked_at ?? [];
    if (looked.length > 0) lines.push(`not found, looked at ${looked.join(', ')}`);
    if (status.detail !== undefined) lines.push(status.detail);
  } else lines.push(stateWords(plugin));
  if (status.state === 'changed') lines.push(CHANGED_NOTE);
  const tail =
    (status.state === 'error' || status.state === 'halted') && plugin.stderr_tail !== undefined
      ? plugin.stderr_tail
      : [];
  return (
    <div className="tools-status" data-state={status.state} role="status">
      {lines.map((l) => (
        <p key={l}>{l}</p>
      ))}
      {tail.length > 0 && <pre className="tools-stderr">{tail.join('\n')}</pre>}
    </div>
  );
}

const TOOL_NOTES: Readonly<Record<string, string>> = {
  'terminal/terminal_type_secret':
    'Always asks once per entry and pane before typing a stored secret',
};

export function PluginToolRows(props: {
  plugin: PluginInfo;
  disabled: boolean;
  onPolicy: (tool: string, policy: ToolPolicy) => unknown;
  onClear: (tool: string, workspaceId: string) => unknown;
}) {
  const reach = toolsReachLine(props.plugin.tools_supported);
  return (
    <section className="tools-section" aria-label="Tools an agent may call">
      <h4 className="tools-section-title">Tools an agent may call</h4>
      {reach !== '' && <p className="tools-quiet-line">{reach}</p>}
      <ul className="tools-lines">
        {props.plugin.tools.map((tool) => (
          <ToolRow key={tool.name} pluginId={props.plugin.id} tool={tool} {...props} />
        ))}
      </ul>
    </section>
  );
}

function ToolRow(props: {
  pluginId: string;
  tool: ToolInfo;
  disabled: boolean;
  onPolicy: (tool: string, policy: ToolPolicy) => unknown;
  onClear: (tool: string, workspaceId: string) => unknown;
}) {
  const { tool } = props;
  // A tool that reads a secret never runs without asking, whatever the daemon marks.
  const auto = tool.auto_allowed && !tool.secret;
  const own = TOOL_NOTES[`${props.pluginId}/${tool.name}`];
  const note =
    own ??
    (auto
      ? undefined
      : tool.secret
        ? 'a tool that reads a secret always asks'
        : 'this tool always asks');
  const options: { value: ToolPolicy; label: string; hint: string }[] = [
    { value: 'off', label: 'Off', hint: 'the agent cannot call it' },
    { value: 'ask', label: 'Ask', hint: 'asks every time' },
  ];
  if (auto)
    options.push({
      value: 'auto',
      label: 'Auto',
      hint:
        tool.name === 'ssh_trust_host_key'
          ? 'trusts new host keys in every workspace on this machine'
          : 'runs without asking',
    });
  return (
    <li className="tools-line tools-tool">
      <span className="tools-line-title">{tool.name}</span>
      <span className="tools-line-text">{tool.description}</span>
      <Segmented
        label={`${tool.name} policy`}
        value={tool.policy}
        options={options}
        disabled={props.disabled}
        onChange={(p) => void props.onPolicy(tool.name, p)}
      />
      {note !== undefined && <span className="tools-line-note">{note}</span>}
      {tool.overrides.map((o) => (
        <span key={o.workspace_id} className="tools-override">
          {`Always in ${o.workspace_name}`}
          <button
            type="button"
            className="button"
            disabled={props.disabled}
            onClick={() => void props.onClear(tool.name, o.workspace_id)}
          >
            Clear
          </button>
        </span>
      ))}
    </li>
  );
}

/** Asks for one value; it is sent once both boxes match and then forgotten at once. */
function InputDialog(props: {
  field: NeedsInputField;
  onSubmit: (value: string) => Promise<void>;
  onCancel: () => void;
}) {
  const { field } = props;
  const typed = useConfirmedValue(field.confirm === true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = () => {
    if (busy) return;
    const sent = typed.take();
    if (sent === null) return;
    setBusy(true);
    props
      .onSubmit(sent)
      .catch((e: unknown) => setError(refusalText(e)))
      .finally(() => setBusy(false));
  };
  const kind = field.secret ? 'password' : 'text';
  return (
    <DialogShell title={field.title} width="narrow" onCancel={props.onCancel}>
      <form
        className="tools-input-form"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        {field.detail !== undefined && <p className="tools-quiet-line">{field.detail}</p>}
        <input
          className="settings-field"
          aria-label={field.title}
          type={kind}
          value={typed.value}
          autoFocus
          onChange={(e) => typed.setValue(e.currentTarget.value)}
        />
        {field.confirm === true && (
          <input
            className="settings-field"
            aria-label={CONFIRM_LABEL}
            type={kind}
            value={typed.again}
            onChange={(e) => typed.setAgain(e.currentTarget.value)}
          />
        )}
        {typed.mismatch && (
          <p className="tools-field-error" role="alert">
            {MISMATCH_MESSAGE}
          </p>
        )}
        {error !== null && (
          <p className="tools-field-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" onClick={props.onCancel}>
            Cancel
          </button>
          <button type="submit" className="button button-primary" disabled={typed.empty || busy}>
            Continue
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
