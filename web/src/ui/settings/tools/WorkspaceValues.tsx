// "In this workspace" in a plugin's detail: a Workspace picker and the plugin's per-workspace form.
// The values come from that machine's plugin list read for the picked workspace; only the newest
// read shows, and a save reads it again before the form lets go of its draft.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import { pluginsApi, type PluginInfo } from '../../../core/plugins';
import type { JsonObject } from '../../../core/shape';
import { refusalText } from '../../../settings/tools/toolsWords';
import { Select } from '../../kit/controls';
import { PluginSettingsForm } from './PluginSettingsForm';

export interface WorkspaceChoice {
  id: string;
  name: string;
}

export interface WorkspaceValuesProps {
  plugin: PluginInfo;
  machineId: string;
  requester: ControlRequester | null;
  workspaces: readonly WorkspaceChoice[];
  /** The workspace in front on that machine, picked first while it exists. */
  preferredId?: string | null;
  disabled: boolean;
  idPrefix: string;
}

type Read = { workspaceId: string; values: JsonObject } | { workspaceId: string; error: string };

export function WorkspaceValues(props: WorkspaceValuesProps) {
  const { plugin, requester, workspaces } = props;
  const [picked, setPicked] = useState<string | null>(null);
  const [read, setRead] = useState<Read | null>(null);
  const serial = useRef(0);
  // The picked workspace while it exists, else the one in front, else the first.
  const workspaceId =
    workspaces.find((w) => w.id === picked)?.id ??
    workspaces.find((w) => w.id === props.preferredId)?.id ??
    workspaces[0]?.id ??
    null;

  const readValues = useCallback((): Promise<void> => {
    const mine = ++serial.current;
    if (requester === null || workspaceId === null) return Promise.resolve();
    return pluginsApi(requester)
      .list(workspaceId)
      .then(
        (list) => {
          const own = list.find((p) => p.id === plugin.id);
          if (mine === serial.current)
            setRead({ workspaceId, values: own?.workspace_values ?? {} });
        },
        (error: unknown) => {
          if (mine === serial.current) setRead({ workspaceId, error: refusalText(error) });
        },
      );
  }, [requester, workspaceId, plugin]);
  useEffect(() => void readValues(), [readValues]);

  const current = read !== null && read.workspaceId === workspaceId ? read : null;
  const off = props.disabled || requester === null || workspaceId === null;
  const selectId = `${props.idPrefix}-workspace`;
  return (
    <section className="tools-section" aria-label="In this workspace">
      <h4 className="tools-section-title">In this workspace</h4>
      <div className="tools-row-pair">
        <span className="tools-line-title" id={`${selectId}-label`}>
          Workspace
        </span>
        <Select
          id={selectId}
          label="Workspace"
          labelledBy={`${selectId}-label`}
          value={workspaceId ?? ''}
          placeholder="No workspace"
          options={workspaces.map((w) => ({ value: w.id, label: w.name }))}
          disabled={workspaces.length === 0}
          onChange={setPicked}
        />
      </div>
      {current !== null && 'error' in current && (
        <p className="tools-status-line" data-tone="error" role="alert">
          {current.error}
        </p>
      )}
      <PluginSettingsForm
        key={workspaceId ?? ''}
        label={`${plugin.title} settings in this workspace`}
        fields={plugin.workspace_settings}
        values={current !== null && 'values' in current ? current.values : {}}
        requester={requester}
        machineId={props.machineId}
        pluginId={plugin.id}
        {...(workspaceId === null ? {} : { workspaceId })}
        disabled={off || current === null || 'error' in current}
        idPrefix={`${props.idPrefix}-ws-${workspaceId ?? 'none'}`}
        onSave={async (key, value) => {
          if (requester === null || workspaceId === null) throw new Error(NO_WORKSPACE);
          await pluginsApi(requester).settings({
            plugin: plugin.id,
            workspace_id: workspaceId,
            workspace_values: { [key]: value } as JsonObject,
          });
          await readValues();
        }}
      />
    </section>
  );
}

const NO_WORKSPACE = 'Pick a workspace first.';
