// One machine's connection details and the tools its plugins offer. Mounted only while a card
// is open: it reads machine.info and the plugin list while a hello is in hand, and polls the
// machine's resources.

import { useMemo } from 'react';
import type { DaemonInfo } from '../../core/hello';
import type { ControlRequester } from '../../core/types/connection';
import { usePlugins } from '../../hooks/usePlugins';
import {
  formatDevice,
  formatReconnects,
  formatTransport,
  formatUptime,
  useMachineInfo,
} from '../../machines/machineInfo';
import { daemonLine, MEASURING } from '../../machines/machineWords';
import type { Machine } from '../../machines/records';
import { remoteText } from '../../machines/remoteText';
import { gpuList, resourcesLine, useMachineResources } from '../../machines/resources';
import type { LatencySnapshot } from '../../machines/seen';
import { knowsClientDialog, useClientDialogs } from '../palette/clientDialogs';
import { Sparkline } from '../marks/marks';
import { toolsRows } from '../palette/paletteTools';
import '../marks/marks.css';
import './machines.css';

export interface MachinePopoverProps {
  machine: Machine;
  hello: DaemonInfo | null;
  latency: LatencySnapshot | null;
  /** A quiet request function pinned to the machine's connection; none while not connected. */
  request: ControlRequester | null;
  pluginsChanged: unknown;
  /** Called before a tool's dialog opens, so the surface around the card closes first. */
  onToolOpened: () => void;
}

function latencyText(latency: LatencySnapshot | null): string {
  if (latency?.latest === undefined) return MEASURING;
  const latest = `${Math.round(latency.latest.ms)} ms`;
  return latency.p95 === undefined ? latest : `${latest} · p95 ${Math.round(latency.p95)} ms`;
}

export function MachinePopover(props: MachinePopoverProps) {
  const { machine, hello, latency, pluginsChanged, onToolOpened } = props;
  // Read only while a hello is in hand; a new hello is a reconnect and reads again.
  const request = hello === null ? null : props.request;
  const info = useMachineInfo(request, hello);
  const plugins = usePlugins(request, machine.id, undefined, pluginsChanged, hello);
  const resources = useMachineResources([machine.id], request !== null, () => request)[machine.id];
  const dialogs = useClientDialogs();
  const tools = useMemo(
    () =>
      hello === null
        ? []
        : toolsRows(plugins.plugins, knowsClientDialog).filter((row) => row.opens !== undefined),
    [hello, plugins.plugins],
  );
  const tailnet = plugins.plugins.find(
    (p) => p.id === 'tailscale' && p.enabled && p.status.state === 'ready' && p.summary !== '',
  );
  const gpus = resources === undefined ? null : gpuList(resources);
  const rows: [string, string][] = [];
  if (info !== null) rows.push(['Transport', formatTransport(info.transport, info.peer)]);
  rows.push(['Endpoint', `${machine.host}:${machine.port}`]);
  rows.push(['Latency', latencyText(latency)]);
  rows.push(['Daemon', daemonLine(hello)]);
  if (resources !== undefined) rows.push(['Resources', resourcesLine(resources)]);
  if (gpus !== null) rows.push(['GPU', gpus]);
  if (tailnet !== undefined) rows.push(['Tailscale', remoteText(tailnet.summary)]);
  if (info !== null) {
    rows.push(['Device', formatDevice(info.device)]);
    rows.push([
      'Uptime',
      `${formatUptime(info.uptime_seconds)} · ${formatReconnects(info.reconnects)}`,
    ]);
  }
  const samples = latency?.sparkline ?? [];
  return (
    <>
      <dl className="machine-details" aria-label={`Connection details for ${machine.name}`}>
        {rows.map(([label, value]) => (
          <div key={label} className="machine-detail">
            <dt>{label}</dt>
            <dd data-testid={`${machine.id}-${label.toLowerCase()}`}>{value}</dd>
          </div>
        ))}
      </dl>
      {samples.length > 0 && (
        <div className="machine-sparkline" data-testid={`${machine.id}-latency`}>
          <Sparkline values={samples} label="latency · last 10 min" />
        </div>
      )}
      {tools.length > 0 && (
        <section className="machine-tools" aria-label="Tools">
          <h3>Tools</h3>
          {tools.map((row) => (
            <button
              key={row.id}
              type="button"
              className="button machine-tool"
              aria-disabled={row.disabledReason !== undefined || undefined}
              title={row.disabledReason}
              onClick={() => {
                if (row.disabledReason !== undefined || row.opens === undefined) return;
                onToolOpened();
                dialogs.open(row.opens, { machineId: machine.id });
              }}
            >
              {`${row.pluginTitle}: ${row.title}`}
            </button>
          ))}
        </section>
      )}
    </>
  );
}
