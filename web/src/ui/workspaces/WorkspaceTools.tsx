// What agents in one workspace can reach: "Tools for agents" (the machine's own plugin tools),
// "Claude servers and plugins" (the person's own), and "What agents here use" (each server's cost
// beside how often it was called). Every switch stores only the difference from the machine.

import { useCallback, useEffect, useId, useRef, useState } from 'react';
import {
  claudeToolHint,
  claudeToolRows,
  claudeToolValueFor,
  onHere,
  type ClaudeToolRow,
} from '../../core/claudeTools';
import type { ControlRequester } from '../../core/controlRequester';
import { pluginsApi, type PluginInfo, type ToolInfo } from '../../core/plugins';
import { errorText } from '../../core/text';
import {
  costLabel,
  DEFERRED_NOTE,
  serverTokens,
  toolsDeferred,
  UPFRONT_NOTE,
  type WorkspaceToolUsage as ToolUsage,
} from '../../core/toolUsage';
import { useClaudeToolSwitches } from '../../hooks/useClaudeToolSwitches';
import { useExtensions } from '../../hooks/useExtensions';
import { usePlugins } from '../../hooks/usePlugins';
import { useHasScope } from '../../hooks/scopes';
import { relativeLastSeen } from '../../machines/seen';
import { NO_MARKS, type InactiveMarks } from '../../workspaces/sharedMachines';
import {
  accessSupported,
  NO_ACCESS_SCOPE,
  NO_COST_HINT,
  noSessionsHint,
  offeredCount,
  pluginUsageHint,
  toolAccessFor,
  toolAccessHint,
  usageRows,
} from '../../workspaces/toolAccess';
import { useAlive } from '../kit/alive';
import { Switch } from '../kit/controls';
import { ConfirmDialog } from '../kit/DialogShell';

export const CHANGE_REFUSED = 'The machine refused the change.';
export const SHARED_NOTE = 'Applies on every machine';
const TOOLS_FOOT =
  "Starts from this machine's settings in Settings > Tools. A change reaches running sessions at once; a call already running finishes.";
const CLAUDE_FOOT =
  "Starts from this machine's Claude settings. Applies to new sessions; a running session keeps the servers and plugins it started with.";

/** A requester that keeps one identity while the host rebuilds its own every render. */
export function useSteadyRequester(request: ControlRequester | null): ControlRequester | null {
  const latest = useRef(request);
  useEffect(() => {
    latest.current = request;
  });
  const steady = useCallback<ControlRequester>(
    (type, params, options) =>
      latest.current === null
        ? Promise.reject(new Error('This machine is not connected.'))
        : latest.current(type, params, options),
    [],
  );
  return request === null ? null : steady;
}

/** "Applies on every machine" under a shared section's heading. */
export function SharedNote({ shared }: { shared: boolean }) {
  return shared ? <p className="workspace-dialog-hint">{SHARED_NOTE}</p> : null;
}

/** A rule's mark: the machines where it does not apply, as a quiet line. */
export function Mark({ words }: { words: string | undefined }) {
  return words === undefined ? null : <span className="workspace-tool-mark">{words}</span>;
}

/** One change at a time, counted done once the list was read back; a refusal in its words. */
function useChange(readBack: () => Promise<unknown>) {
  const alive = useAlive();
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const run = (step: () => Promise<unknown>, after?: () => void) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    setError(null);
    void step()
      .then(readBack)
      .then(after, (failure: unknown) => {
        if (alive.current) setError(errorText(failure) || CHANGE_REFUSED);
      })
      .finally(() => {
        inFlight.current = false;
        if (alive.current) setBusy(false);
      });
  };
  return { busy, error, run };
}

export function WorkspaceToolAccess(props: {
  request: ControlRequester | null;
  machineId: string;
  workspaceId: string;
  pluginsChanged: unknown;
  usage: ToolUsage | null;
  now?: number;
  shared: boolean;
  marks?: InactiveMarks;
}) {
  const ids = useId();
  const marks = props.marks ?? NO_MARKS;
  const may = useHasScope('machine');
  const list = usePlugins(
    props.request,
    props.machineId,
    props.workspaceId,
    props.pluginsChanged,
    null,
  );
  const change = useChange(list.refresh);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const [askingOff, setAskingOff] = useState(false);
  const [now] = useState(() => props.now ?? Date.now());
  const plugins = list.plugins.filter((p) => p.tools.length > 0);
  if (!accessSupported(list.plugins) || plugins.length === 0) return null;
  const disabled = change.busy || !may || props.request === null;
  const title = may ? undefined : NO_ACCESS_SCOPE;

  const send = (
    plugin: PluginInfo,
    access: { plugin?: 'off' | 'inherit'; tools?: Record<string, 'on' | 'off' | 'inherit'> },
  ) => {
    const request = props.request;
    if (request === null) return;
    change.run(() =>
      pluginsApi(request).settings({
        plugin: plugin.id,
        workspace_id: props.workspaceId,
        workspace_access: access,
      }),
    );
  };
  const flipPlugin = (plugin: PluginInfo, on: boolean) => {
    if (!on && plugin.id === 'session') setAskingOff(true);
    else send(plugin, { plugin: on ? 'inherit' : 'off' });
  };
  const flipTool = (plugin: PluginInfo, tool: ToolInfo, on: boolean) =>
    send(plugin, { tools: { [tool.name]: toolAccessFor(plugin, tool, on) } });
  const session = plugins.find((p) => p.id === 'session');

  return (
    <section className="dialog-field workspace-dialog-group" aria-labelledby={`${ids}-head`}>
      <h3 id={`${ids}-head`} className="dialog-field-label">
        Tools for agents
      </h3>
      <SharedNote shared={props.shared} />
      <ul className="workspace-tools" aria-label="Tools offered to agents in this workspace">
        {plugins.map((plugin) => {
          if (!plugin.enabled)
            return (
              <li key={plugin.id} className="workspace-tool">
                <span className="workspace-tool-name">{plugin.title}</span>
                <span className="workspace-dialog-hint">Turned off on this machine</span>
              </li>
            );
          const expanded = open.has(plugin.id);
          const hint = pluginUsageHint(plugin, props.usage, now);
          return (
            <li key={plugin.id} className="workspace-tool">
              <Switch
                label={plugin.title}
                checked={plugin.workspace_access !== 'off'}
                disabled={disabled}
                title={title}
                onChange={(on) => flipPlugin(plugin, on)}
              />
              <span className="workspace-dialog-hint">
                {offeredCount(plugin)} of {plugin.tools.length} tools offered here
              </span>
              {hint !== null && <span className="workspace-dialog-hint">{hint}</span>}
              <Mark words={marks.field(`tool_access.${plugin.id}`)} />
              <button
                type="button"
                className="button workspace-tool-expand"
                aria-expanded={expanded}
                onClick={() =>
                  setOpen((was) => {
                    const next = new Set(was);
                    if (!next.delete(plugin.id)) next.add(plugin.id);
                    return next;
                  })
                }
              >
                {expanded ? 'Hide tools' : 'Show tools'}
              </button>
              {expanded && (
                <ul
                  className="workspace-tools workspace-tools-inner"
                  aria-label={`Tools of ${plugin.title}`}
                >
                  {plugin.tools.map((tool) => {
                    const toolHint = toolAccessHint(plugin, tool);
                    return (
                      <li key={tool.name} className="workspace-tool">
                        <Switch
                          label={tool.name}
                          checked={tool.workspace_policy !== 'off'}
                          disabled={disabled}
                          title={title}
                          onChange={(on) => flipTool(plugin, tool, on)}
                        />
                        {toolHint !== null && (
                          <span className="workspace-dialog-hint">{toolHint}</span>
                        )}
                        <Mark words={marks.field(`tool_access.${plugin.id}.${tool.name}`)} />
                      </li>
                    );
                  })}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
      {change.error !== null && (
        <p className="dialog-field-error" role="alert">
          {change.error}
        </p>
      )}
      <p className="workspace-dialog-hint">{TOOLS_FOOT}</p>
      {askingOff && session !== undefined && (
        <ConfirmDialog
          title="Switch off session tools for this workspace?"
          body="Agents in this workspace can no longer spawn, message or wait for other sessions until the tools are switched on again."
          confirmLabel="Switch off"
          onCancel={() => setAskingOff(false)}
          onConfirm={() => {
            setAskingOff(false);
            send(session, { plugin: 'off' });
          }}
        />
      )}
    </section>
  );
}

export function WorkspaceClaudeTools(props: {
  request: ControlRequester | null;
  machineId: string;
  workspaceId: string;
  marks?: InactiveMarks;
}) {
  const ids = useId();
  const marks = props.marks ?? NO_MARKS;
  const may = useHasScope('machine');
  const switches = useClaudeToolSwitches(props.request, props.workspaceId);
  const extensions = useExtensions(props.request, props.workspaceId, true, 0, props.machineId);
  const { stored } = switches;
  if (stored === null) return null;
  const scopes = extensions.status === 'ready' ? extensions.list.scopes : [];
  const rows = claudeToolRows(scopes, stored);
  if (rows.length === 0) return null;
  const disabled = switches.busy || !may || !switches.hasRequester;
  const flip = (row: ClaudeToolRow, on: boolean) =>
    switches.set(row, claudeToolValueFor(row, stored, on));
  return (
    <section className="dialog-field workspace-dialog-group" aria-labelledby={`${ids}-head`}>
      <h3 id={`${ids}-head`} className="dialog-field-label">
        Claude servers and plugins
      </h3>
      <ul className="workspace-tools" aria-label="Claude servers and plugins in this workspace">
        {rows.map((row) => {
          const hint = claudeToolHint(row, stored);
          return (
            <li key={`${row.kind}:${row.name}`} className="workspace-tool">
              <Switch
                label={row.name}
                checked={onHere(row, stored)}
                disabled={disabled}
                title={may ? undefined : NO_ACCESS_SCOPE}
                onChange={(on) => flip(row, on)}
              />
              {row.kind === 'plugin' && (
                <span className="workspace-dialog-hint">
                  Plugin, with its servers, skills and agents
                </span>
              )}
              {hint !== null && <span className="workspace-dialog-hint">{hint}</span>}
              <Mark words={marks.field(`claude.${row.kind}.${row.name}`)} />
            </li>
          );
        })}
      </ul>
      {switches.error !== null && (
        <p className="dialog-field-error" role="alert">
          {switches.error}
        </p>
      )}
      <p className="workspace-dialog-hint">{CLAUDE_FOOT}</p>
    </section>
  );
}

export function WorkspaceToolUsage({ usage, now }: { usage: ToolUsage | null; now?: number }) {
  const ids = useId();
  const [clock] = useState(() => now ?? Date.now());
  if (usage === null) return null;
  const cost = usage.cost;
  const deferred = cost !== undefined && toolsDeferred(cost.servers);
  const line =
    cost !== undefined
      ? `Measured ${relativeLastSeen(cost.measured_at, clock)}.${
          cost.servers.length > 0 ? ` ${deferred ? DEFERRED_NOTE : UPFRONT_NOTE}` : ''
        }`
      : usage.sessions === 0
        ? noSessionsHint(usage, clock)
        : NO_COST_HINT;
  const rows = usageRows(usage, clock);
  return (
    <section className="dialog-field workspace-dialog-group" aria-labelledby={`${ids}-head`}>
      <h3 id={`${ids}-head`} className="dialog-field-label">
        What agents here use
      </h3>
      <p className="workspace-dialog-hint">{line}</p>
      {rows.length > 0 && (
        <ul className="workspace-tools" aria-label="Tool use in this workspace">
          {rows.map((row) => (
            <li key={row.name} className="workspace-tool workspace-usage-row">
              <span className="workspace-tool-name">{row.name}</span>
              {row.tokens !== undefined && (
                <span className="workspace-usage-tokens">
                  {serverTokens(row.tokens)} {costLabel(deferred)}
                </span>
              )}
              {row.clause !== null && <span className="workspace-dialog-hint">{row.clause}</span>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
