// "Fleet tools on {m} · Claude outside Tarvo" on a member's own page: the switch that has the
// daemon install the approved hooks, skills and plugins for Claude started anywhere on the
// machine, the daemon's work with the Claude CLI, one row per item, and what stays in Tarvo's
// sessions only. Every text the CLI reports is drawn with hidden characters made visible.

import { useMemo, useState } from 'react';
import type { DaemonInfo } from '../../../core/hello';
import { hasScope } from '../../../core/trust';
import { useNow } from '../../../hooks/useNow';
import { shownText } from '../../../fleet/capHooks';
import {
  loadedSkills,
  outsideCounts,
  outsideRows,
  parseFleetOutside,
  tarvoOnly,
  type FleetOutside,
  type OutsideRow,
} from '../../../fleet/capOutside';
import { fleetCapabilityEntries, type FleetCapabilityEntry } from '../../../fleet/fleetCaps';
import { supportsFleetOutside } from '../../../fleet/fleetVersions';
import { checkedLine, outsideRowLine, outsideStateLine } from '../../../machines/fleetOutsideWords';
import { namesAnd } from '../../../machines/nameLists';
import { ConfirmDialog } from '../../kit/DialogShell';
import { SettingsSwitchRow } from '../../settings/SettingsRow';
import { refusalWhy } from './ApproveAllDialog';
import './fleetTools.css';
import './fleetOutside.css';

/** A request over the machine's own connection. */
export type OutsideSend = (
  type:
    'fleet.capability.outside' | 'fleet.capability.outside.reinstall' | 'fleet.capability.recheck',
  params: Record<string, unknown>,
) => Promise<unknown>;

export interface FleetOutsideSectionProps {
  machineName: string;
  hello: DaemonInfo;
  /** The tree's `fleet_outside`. */
  outside: unknown;
  /** The tree's `fleet_capabilities`. */
  report: unknown;
  send: OutsideSend;
  /** A fixed clock (tests); else the wall clock, moving every 30 s. */
  now?: number;
}

const CLOCK_MS = 30_000;

export function FleetOutsideSection(props: FleetOutsideSectionProps) {
  const outside = useMemo(() => parseFleetOutside(props.outside), [props.outside]);
  const entries = useMemo(() => fleetCapabilityEntries(props.report), [props.report]);
  if (!supportsFleetOutside(props.hello) || outside === null) return null;
  return <OutsideBody {...props} outside={outside} entries={entries} />;
}

function OutsideBody(
  props: Omit<FleetOutsideSectionProps, 'outside' | 'report'> & {
    outside: FleetOutside;
    entries: FleetCapabilityEntry[];
  },
) {
  const { machineName: machine, outside, entries } = props;
  const now = useNow(true, props.now, CLOCK_MS);
  const allowed = hasScope(props.hello, 'machine');
  const rows = outsideRows(outside, entries);
  const counts = outsideCounts(outside);
  const stateLine = outsideStateLine(outside, counts);
  const checked =
    outside.on && outside.state === 'ok' && outside.checkedAt !== undefined
      ? checkedLine(outside.checkedAt, now)
      : null;
  const skills = loadedSkills(entries).length;
  const only = tarvoOnlyLines(entries);
  return (
    <section className="settings-group fleet-outside" aria-labelledby="fleet-outside-title">
      <h3 className="settings-group-title" id="fleet-outside-title">
        Fleet tools on {machine} · Claude outside Tarvo
      </h3>
      <OutsideSwitch machine={machine} on={outside.on} allowed={allowed} send={props.send} />
      {stateLine !== null && (
        <p className="fleet-tool-state fleet-outside-state" role="status">
          <bdi dir="auto">{shownText(stateLine)}</bdi>
          {checked !== null && <span className="fleet-tool-line"> {checked}</span>}
        </p>
      )}
      {rows.length > 0 && (
        <ul className="fleet-tool-rows" aria-label="Installed for Claude outside Tarvo">
          {rows.map((row) => (
            <OutsideRowView
              key={row.id}
              row={row}
              line={outsideRowLine(row, skills, machine)}
              allowed={allowed}
              send={props.send}
            />
          ))}
        </ul>
      )}
      {only.length > 0 && (
        <div className="fleet-outside-only">
          <h4 className="fleet-tool-strong fleet-outside-only-title">Only in Tarvo sessions</h4>
          {only.map((line) => (
            <p key={line} className="fleet-tool-line">
              {line}
            </p>
          ))}
        </div>
      )}
    </section>
  );
}

/** The lines of what only Tarvo's sessions get here. */
export function tarvoOnlyLines(entries: readonly FleetCapabilityEntry[]): string[] {
  const { servers, rules } = tarvoOnly(entries);
  const out: string[] = [];
  if (servers.length > 0)
    out.push(
      `${servers.length} MCP ${servers.length === 1 ? 'server' : 'servers'}: ${namesAnd(servers)}. Installing them would put their keys in Claude's own config file.`,
    );
  if (rules)
    out.push(
      'Shared permission rules. Claude has no install command for settings, and Tarvo does not edit your settings file.',
    );
  return out;
}

function OutsideSwitch(props: {
  machine: string;
  on: boolean;
  allowed: boolean;
  send: OutsideSend;
}) {
  const { machine, on } = props;
  // The value sent, shown until the tree's `on` changes or the request fails.
  const [sent, setSent] = useState<boolean | null>(null);
  const [asking, setAsking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [seenOn, setSeenOn] = useState(on);
  if (seenOn !== on) {
    setSeenOn(on);
    setSent(null);
  }
  const turn = async (next: boolean) => {
    setSent(next);
    setFailure(null);
    try {
      await props.send('fleet.capability.outside', { on: next });
    } catch (error) {
      setSent(null);
      setFailure(refusalWhy(error));
    }
  };
  return (
    <>
      <SettingsSwitchRow
        label="Also for Claude outside Tarvo"
        description={`Claude started anywhere on ${machine} gets the hooks, skills and plugins approved here: a plain terminal, an editor, a script. Claude's own plugin commands install them; Tarvo never edits your Claude files. Turning this off uninstalls everything it installed.`}
        checked={sent ?? on}
        disabled={!props.allowed}
        disabledReason={`Changing this needs the machine scope on ${machine}.`}
        note={
          !props.allowed ? (
            `Changing this needs the machine scope on ${machine}.`
          ) : failure !== null ? (
            <span className="fleet-tool-warn" role="alert">
              {failure}
            </span>
          ) : undefined
        }
        onChange={(next) => {
          if (next) void turn(true);
          else setAsking(true);
        }}
      />
      {asking && (
        <ConfirmDialog
          title="Turn this off?"
          body={`Tarvo uninstalls everything it installed for Claude on ${machine}, and the tarvo-fleet marketplace with it. Tarvo sessions keep getting the items as before.`}
          cancelLabel="Keep it on"
          confirmLabel="Turn off and uninstall"
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            void turn(false);
          }}
        />
      )}
    </>
  );
}

const WARNED = new Set(['removed_outside', 'not_installed']);

function OutsideRowView(props: {
  row: OutsideRow;
  line: string;
  allowed: boolean;
  send: OutsideSend;
}) {
  const { row } = props;
  // A reinstall stays busy until the row's state moves; a check until it is answered.
  const [reinstalling, setReinstalling] = useState(false);
  const [checking, setChecking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [seenState, setSeenState] = useState(row.state);
  if (seenState !== row.state) {
    setSeenState(row.state);
    setReinstalling(false);
  }
  const tone =
    row.state === 'failed' ? 'fleet-outside-bad' : WARNED.has(row.state) ? 'fleet-tool-warn' : '';
  const reinstall = async () => {
    setReinstalling(true);
    setFailure(null);
    try {
      await props.send('fleet.capability.outside.reinstall', { name: row.plugin });
    } catch (error) {
      setReinstalling(false);
      setFailure(refusalWhy(error));
    }
  };
  const checkAgain = async () => {
    setChecking(true);
    setFailure(null);
    try {
      await props.send('fleet.capability.recheck', {});
    } catch (error) {
      setFailure(refusalWhy(error));
    } finally {
      setChecking(false);
    }
  };
  return (
    <li className="fleet-tool-row">
      <div className="fleet-tool-title">
        <bdi className="fleet-tool-name" dir="auto">
          {shownText(row.label)}
        </bdi>
        <span className={`fleet-tool-state ${tone}`.trim()}>
          <bdi dir="auto">{shownText(props.line)}</bdi>
        </span>
      </div>
      {row.message !== undefined && row.message !== '' && (
        <p className="fleet-tool-line fleet-tool-mono">
          <bdi dir="auto">{shownText(row.message)}</bdi>
        </p>
      )}
      {row.state === 'removed_outside' && row.plugin !== '' && (
        <div className="fleet-card-actions">
          <button
            type="button"
            className="button"
            disabled={!props.allowed || reinstalling}
            onClick={() => void reinstall()}
          >
            Reinstall
          </button>
        </div>
      )}
      {row.missingProgram && (
        <div className="fleet-card-actions">
          <button
            type="button"
            className="button"
            disabled={!props.allowed || checking}
            onClick={() => void checkAgain()}
          >
            {checking ? 'Checking…' : 'Check again'}
          </button>
        </div>
      )}
      {failure !== null && (
        <p className="fleet-tool-line fleet-tool-warn" role="alert">
          {failure}
        </p>
      )}
    </li>
  );
}
