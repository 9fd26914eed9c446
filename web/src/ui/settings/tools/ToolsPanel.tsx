// Settings > Tools: the daemon plugins of every listed machine, one row per plugin with its
// switch per machine, and one plugin in full on the machine its strip picks. Every press goes to
// that machine alone, which is then read again.

import { useEffect, useRef, useState } from 'react';
import { pluginsApi, switchChange, type PluginInfo } from '../../../core/plugins';
import { asObject } from '../../../core/shape';
import { scopeDenial } from '../../../core/trust';
import type { MachineState } from '../../../core/types/machineState';
import { quilletStatus } from '../../../settings/tools/quilletWords';
import { dropsList, own, requesterOf, type AcrossEntry } from '../../../settings/across';
import { setToolsNote, toolsNoteText } from '../../../settings/tools/toolsNote';
import {
  CONNECT_TO_SEE,
  defaultToolPick,
  NO_PLUGINS,
  READING_PLUGINS,
  refusalText,
  staleNote,
  type ToolAcrossRow,
} from '../../../settings/tools/toolsWords';
import { usePluginsAcross } from '../../../settings/tools/usePluginsAcross';
import { Switch } from '../../kit/controls';
import { useToasts } from '../../kit/toast';
import { MachineStrip } from '../../machines/MachineStrip';
import { SettingsPanelHead } from '../SettingsRow';
import { QuilletRows } from './QuilletRows';
import { ToolDetail } from './ToolDetail';
import './tools.css';

export interface ToolsPanelProps {
  compact: boolean;
  entries: readonly AcrossEntry[];
  activeId: string | null;
  /** Each machine's last "plugins.changed" frame, by client id. */
  changed: Readonly<Record<string, unknown>>;
  /** Each machine's last "ssh.vault.synced" frame, by client id. */
  vaultSynced?: Readonly<Record<string, unknown>>;
  /** A machine's state tree: its Quillet sign-in and its workspaces. */
  treeOf?: (id: string) => MachineState | null;
  /** The workspace in front on the active machine. */
  workspaceId?: string | null;
}

const connected = (e: AcrossEntry) => e.conn === 'connected' && e.daemon !== null;

export function ToolsPanel(props: ToolsPanelProps) {
  const { entries } = props;
  const { lists, across, reread } = usePluginsAcross(entries, props.changed);
  const toasts = useToasts();
  const [pickedId, setPickedId] = useState<string | null>(null);
  const [machinePick, setMachinePick] = useState<Record<string, string>>({});
  const rowButtons = useRef(new Map<string, HTMLButtonElement>());
  const rows = across.rows;
  // The pick is held by plugin id; a refetch that drops it moves the detail to the first row.
  const row = rows.find((r) => r.id === pickedId) ?? rows[0];

  useEffect(() => {
    if (across.loading > 0 && rows.length === 0) return;
    const text = toolsNoteText(rows);
    setToolsNote({
      count: rows.length,
      attention: rows.some((r) => r.state === 'attention'),
      ...(text === undefined ? {} : { text }),
    });
  }, [rows, across.loading]);

  const entryOf = (id: string) => entries.find((e) => e.id === id);
  const store = async (machineId: string, change: () => Promise<unknown>) => {
    await change();
    await reread(machineId);
  };
  const flip = (machineId: string, plugin: PluginInfo, on: boolean) => {
    const entry = entryOf(machineId);
    if (entry === undefined || !connected(entry)) return;
    const api = pluginsApi(requesterOf(entry.requests));
    store(machineId, () => api.settings({ plugin: plugin.id, ...switchChange(plugin, on) })).catch(
      (error: unknown) => toasts.push({ title: refusalText(error), tone: 'error' }),
    );
  };

  const several = entries.filter((e) => !dropsList(e)).length > 1;
  const pickRow = (id: string) => setPickedId(id);
  const onRowKey = (event: React.KeyboardEvent, index: number) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const n = rows.length;
    const next = rows[(index + (event.key === 'ArrowDown' ? 1 : n - 1)) % n]!;
    pickRow(next.id);
    rowButtons.current.get(next.id)?.focus();
  };

  const empty = (() => {
    if (rows.length > 0) return null;
    const listed = entries.filter((e) => !dropsList(e));
    if (across.refusals.length > 0)
      return (
        <div className="tools-empty" role="alert">
          {across.refusals.map((r) => (
            <p key={r.machineId}>{several ? `${r.machineName}: ${r.words}` : r.words}</p>
          ))}
        </div>
      );
    if (across.loading > 0) return <p className="tools-empty">{READING_PLUGINS}</p>;
    if (listed.length === 0 || across.notConnected === listed.length)
      return <p className="tools-empty">{CONNECT_TO_SEE}</p>;
    return <p className="tools-empty">{NO_PLUGINS}</p>;
  })();

  const detailMachine = (r: ToolAcrossRow): string | null => {
    const held = own(machinePick, r.id);
    if (held !== undefined && r.cells.some((c) => c.machineId === held && c.plugin)) return held;
    return defaultToolPick(r, props.activeId);
  };

  const active = props.activeId === null ? undefined : entryOf(props.activeId);
  const activeTree = active === undefined ? null : (props.treeOf?.(active.id) ?? null);
  const quillet = asObject(activeTree?.quillet);
  const workspacesOf = (id: string) =>
    (props.treeOf?.(id)?.workspaces ?? [])
      .filter((w) => w.system !== true)
      .map((w) => ({ id: w.id, name: w.name }));

  return (
    <div className="settings-panel tools-panel" data-panel="tools">
      <SettingsPanelHead title="Tools" description="helpers the daemon can reach on the machine" />
      {active !== undefined && several && (
        <p className="tools-quiet-line">{`Quillet sign-in acts on ${active.name}.`}</p>
      )}
      {active !== undefined && (
        <QuilletRows
          key={active.id}
          status={quilletStatus(quillet?.status)}
          {...(typeof quillet?.error === 'string' && quillet.error !== ''
            ? { error: quillet.error }
            : {})}
          requester={connected(active) ? requesterOf(active.requests) : null}
          denial={active.daemon === null ? null : scopeDenial(active.daemon, 'machine')}
        />
      )}
      {empty}
      {rows.length > 0 && (
        <>
          <ul className="tools-list" aria-label="Plugins">
            {rows.map((r, i) => (
              <li key={r.id} className="tools-row" data-state={r.state}>
                <button
                  type="button"
                  className="tools-row-select"
                  aria-current={row?.id === r.id ? 'true' : undefined}
                  ref={(el) => {
                    if (el) rowButtons.current.set(r.id, el);
                    else rowButtons.current.delete(r.id);
                  }}
                  onClick={() => {
                    pickRow(r.id);
                    const m = detailMachine(r);
                    if (m !== null) setMachinePick((p) => ({ ...p, [r.id]: m }));
                  }}
                  onKeyDown={(e) => onRowKey(e, i)}
                >
                  <span className="tools-dot" data-dot={r.state} aria-hidden="true" />
                  <span className="tools-row-title">{r.title}</span>
                  <span className="tools-row-summary">{r.summary}</span>
                </button>
                <RowSwitches row={r} several={several} compact={props.compact} onFlip={flip} />
              </li>
            ))}
          </ul>
          {(across.notConnected > 0 || across.refusals.length > 0) && (
            <div className="tools-quiet">
              {across.notConnected > 0 && (
                <p>
                  {across.notConnected === 1
                    ? '1 machine is not connected.'
                    : `${across.notConnected} machines are not connected.`}
                </p>
              )}
              {across.refusals.map((r) => (
                <p key={r.machineId}>{`${r.machineName}: ${r.words}`}</p>
              ))}
            </div>
          )}
        </>
      )}
      {row !== undefined &&
        (() => {
          const machineId = detailMachine(row);
          const cell = row.cells.find((c) => c.machineId === machineId);
          const entry = machineId === null ? undefined : entryOf(machineId);
          if (cell?.plugin === undefined || entry === undefined || machineId === null) return null;
          const live = connected(entry) && own(lists, machineId)?.hello === entry.daemon;
          const options = row.cells
            .filter((c) => c.plugin !== undefined)
            .map((c) => ({ id: c.machineId, name: c.machineName }));
          return (
            <section className="tools-detail" aria-label={`${cell.plugin.title} on ${entry.name}`}>
              {options.length > 1 && (
                <MachineStrip
                  options={options}
                  value={machineId}
                  onChange={(m) => setMachinePick((p) => ({ ...p, [row.id]: m }))}
                  note={cell.reach === 'stale' ? staleNote(entry.name) : undefined}
                />
              )}
              <ToolDetail
                key={`${machineId}:${row.id}`}
                plugin={cell.plugin}
                machineId={machineId}
                requester={live ? requesterOf(entry.requests) : null}
                reread={() => reread(machineId)}
                workspaces={workspacesOf(machineId)}
                workspaceId={machineId === props.activeId ? (props.workspaceId ?? null) : null}
                vaultSynced={props.vaultSynced?.[machineId] ?? null}
              />
            </section>
          );
        })()}
    </div>
  );
}

function RowSwitches(props: {
  row: ToolAcrossRow;
  several: boolean;
  compact: boolean;
  onFlip: (machineId: string, plugin: PluginInfo, on: boolean) => void;
}) {
  const { row } = props;
  if (!props.several && row.cells.length === 1) {
    const cell = row.cells[0]!;
    if (cell.plugin === undefined) return null;
    const plugin = cell.plugin;
    return (
      <Switch
        className="settings-switch"
        label={`${plugin.title} enabled`}
        checked={plugin.enabled}
        disabled={cell.reach === 'stale' || plugin.always_on === true}
        onChange={(on) => props.onFlip(cell.machineId, plugin, on)}
      />
    );
  }
  if (props.compact) return <span className="tools-row-word">{row.word}</span>;
  return (
    <span className="tools-cells">
      {row.cells.map((cell) =>
        cell.plugin === undefined ? (
          <span key={cell.machineId} className="tools-cell tools-cell-absent">
            {`not on ${cell.machineName}`}
          </span>
        ) : (
          <span
            key={cell.machineId}
            className="tools-cell"
            title={
              cell.reach === 'stale'
                ? staleNote(cell.machineName)
                : cell.plugin.summary || undefined
            }
          >
            <span className="tools-dot" data-dot={cell.dot} aria-hidden="true" />
            <span>{cell.machineName}</span>
            <Switch
              className="settings-switch"
              label={`${cell.plugin.title} on ${cell.machineName}`}
              checked={cell.plugin.enabled}
              disabled={cell.reach === 'stale' || cell.plugin.always_on === true}
              onChange={(on) => props.onFlip(cell.machineId, cell.plugin!, on)}
            />
          </span>
        ),
      )}
    </span>
  );
}
