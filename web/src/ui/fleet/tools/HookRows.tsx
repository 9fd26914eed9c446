// The shared hooks on a machine's own page, under their own heading: why each one waits, the
// commands it will really run (read from its held hooks.json and checked against the verified
// file list before Approve is possible), and adapting one for this machine: an ordinary agent
// pane writes an adapted version that runs only once it is reviewed and approved here.

import { useEffect, useMemo, useState } from 'react';
import type { DaemonInfo } from '../../../core/hello';
import { asObject } from '../../../core/shape';
import { hasScope } from '../../../core/trust';
import { useWatchPane } from '../../../fleet/adaptPaneLink';
import {
  adaptAgainOffered,
  adaptable,
  bulkAdaptable,
  hookCommandsReader,
  hookItemName,
  isHookName,
  normalizeAdaptEntry,
  parseHookValue,
  readContentFile,
  refusedFor,
  staleApprovable,
  HOOKS_JSON,
  PLUGIN_JSON,
  type AdaptEntry,
  type AdaptReportEntry,
  type ContentFileReader,
} from '../../../fleet/capHooks';
import { useManifest } from '../../../fleet/capDigests';
import { asLabel, type MachineCapRow } from '../../../fleet/capRows';
import type { ContentCapability, FleetCapability } from '../../../fleet/fleetCaps';
import {
  daemonAtLeast,
  FLEET_ADAPT_MIN_VERSION,
  FLEET_HOOKS_MIN_VERSION,
} from '../../../fleet/fleetVersions';
import {
  adaptActionLabel,
  adaptFooter,
  adaptHeader,
  adaptRowLabel,
  hookLabel,
  hookPhrase,
  noWorkspaceLine,
} from '../../../fleet/hookRows';
import type { MachineRequests } from '../../../machines/pool';
import { ConfirmDialog } from '../../kit/DialogShell';
import { HookCommandsView, useHookCommands } from '../../settings/extensions/HookCommandsView';
import { refusalWhy } from './ApproveAllDialog';
import { HookAdaptReview } from './HookAdaptReview';
import { ManifestList } from './ManifestList';
import { CheckAgain } from './OnMachineReview';
import { FLEET_HOOK_WORDS } from './hookCommandWords';
import './hookAdapt.css';

const toneClass = { ok: 'fleet-tool-ok', warn: 'fleet-tool-warn', muted: 'fleet-tool-muted' };
const CLOCK_MS = 30_000;

/** A row of a hook plugin: one the record or the report names as a hook. */
export const isHookRow = (row: MachineCapRow): boolean =>
  row.entry.kind === 'plugin' &&
  (isHookName(row.entry.name) ||
    (row.cap?.kind === 'plugin' && row.cap.hook !== undefined) ||
    ['needs_adapting', 'adaptation_stale'].includes(row.entry.state));

/** The heading over the shared hooks in the fleet's list of tools. */
export function HooksHeading() {
  return (
    <li className="fleet-tool-group" role="presentation">
      <h4 className="fleet-hooks-title">Hooks</h4>
    </li>
  );
}

/** The time, moving every 30 s while something is being adapted. */
export function useAdaptClock(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return undefined;
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

export interface HookRowsProps {
  rows: readonly MachineCapRow[];
  machine: string;
  hello: DaemonInfo;
  requests: MachineRequests;
  /** The first workspace on the machine, where an adapting pane opens. */
  workspaceId: string | null;
  nameOf: (machineId: string) => string | null;
}

const contentOf = (cap: FleetCapability | undefined): ContentCapability | null =>
  cap !== undefined && cap.kind !== 'mcp' ? cap : null;

/** Why a start did not happen, in words; a running adaptation is not a failure. */
function startRefusal(error: unknown): string | null {
  if (refusedFor(error, 'adapting')) return null;
  return refusalWhy(error);
}

export function HookRowsOnMachine(props: HookRowsProps) {
  const { rows, machine, hello, requests } = props;
  const canAdapt = daemonAtLeast(hello, FLEET_ADAPT_MIN_VERSION) && hasScope(hello, 'machine');
  const entries = useMemo(
    () => rows.map((r) => normalizeAdaptEntry(r.entry as AdaptReportEntry)),
    [rows],
  );
  const sources = [...new Set(rows.map((r) => r.cap?.sharedFrom).filter((s) => s !== undefined))];
  const [onlySource] = sources;
  const source = sources.length === 1 && onlySource !== undefined ? props.nameOf(onlySource) : null;
  const now = useAdaptClock(entries.some((e) => e.status?.state === 'working'));
  if (rows.length === 0) return null;
  const needing = rows
    .filter((r) => r.entry.state === 'needs_adapting')
    .map((r) => ({ os: parseHookValue(contentOf(r.cap)?.hook)?.os }));
  const adapting = entries.some((e) => adaptable(e) || adaptAgainOffered(e) || e.status !== null);
  return (
    <div className="fleet-hooks" role="group" aria-labelledby="fleet-hooks-title">
      <h4 className="fleet-hooks-title" id="fleet-hooks-title">
        Hooks
      </h4>
      {canAdapt && (
        <HookAdaptHeader
          arrived={rows.length}
          needing={needing}
          source={source}
          machine={machine}
          bulk={bulkAdaptable(entries)}
          workspaceId={props.workspaceId}
          requests={requests}
        />
      )}
      <ul className="fleet-tool-rows">
        {rows.map((row, i) => (
          <HookRow
            key={row.entry.key}
            row={row}
            entry={entries[i] ?? normalizeAdaptEntry(row.entry as AdaptReportEntry)}
            machine={machine}
            hello={hello}
            requests={requests}
            canAdapt={canAdapt}
            workspaceId={props.workspaceId}
            source={row.cap?.sharedFrom === undefined ? null : props.nameOf(row.cap.sharedFrom)}
            now={now}
          />
        ))}
      </ul>
      {canAdapt && adapting && <HookAdaptFooter machine={machine} />}
    </div>
  );
}

/** What arrived and what needs adapting, with "Adapt {n} for this machine". */
export function HookAdaptHeader(props: {
  arrived: number;
  needing: readonly { os: string | undefined }[];
  source: string | null;
  machine: string;
  bulk: readonly AdaptEntry[];
  workspaceId: string | null;
  requests: MachineRequests;
}) {
  const [busy, setBusy] = useState(false);
  const [failures, setFailures] = useState<string[]>([]);
  const words = adaptHeader(props);
  if (words === null) return null;
  const n = props.bulk.length;
  const adaptAll = async () => {
    if (props.workspaceId === null) return;
    setBusy(true);
    const failed: string[] = [];
    // One at a time: each opens a pane, and the machine's pane limit counts per request.
    for (const e of props.bulk) {
      try {
        await props.requests.request('fleet.capability.adapt', {
          key: e.key,
          workspace_id: props.workspaceId,
        });
      } catch (error) {
        const why = startRefusal(error);
        if (why !== null) failed.push(`${hookItemName(e.name)}: ${why}`);
      }
    }
    setFailures(failed);
    setBusy(false);
  };
  return (
    <div className="fleet-hooks-header">
      <p className="fleet-tool-line">
        {words.arrived} {words.need}
      </p>
      {props.workspaceId === null ? (
        <p className="fleet-tool-state fleet-tool-warn">{noWorkspaceLine(props.machine)}</p>
      ) : (
        n > 1 && (
          <div className="fleet-card-actions">
            <button
              type="button"
              className="button"
              disabled={busy}
              onClick={() => void adaptAll()}
            >
              {busy ? 'Starting…' : `Adapt ${n} for this machine`}
            </button>
          </div>
        )
      )}
      {failures.length > 0 && (
        <ul className="fleet-tool-files" role="alert">
          {failures.map((f) => (
            <li key={f} className="fleet-tool-state fleet-tool-warn">
              {f}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function HookAdaptFooter({ machine }: { machine: string }) {
  return (
    <div className="fleet-hooks-footer">
      {adaptFooter(machine).map((line) => (
        <p key={line} className="fleet-tool-line">
          {line}
        </p>
      ))}
    </div>
  );
}

function HookRow(props: {
  row: MachineCapRow;
  entry: AdaptEntry;
  machine: string;
  hello: DaemonInfo;
  requests: MachineRequests;
  canAdapt: boolean;
  workspaceId: string | null;
  source: string | null;
  now: number;
}) {
  const { row, entry, machine, requests } = props;
  const cap = contentOf(row.cap);
  const item = hookItemName(row.entry.name);
  const [said, setSaid] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const plainWaiting =
    cap !== null &&
    (row.entry.state === 'needs_approval' || (staleApprovable(entry) && entry.status === null));
  const reader = useMemo(
    () =>
      cap === null
        ? null
        : async (digest: string) =>
            asObject(await requests.request('fleet.content.manifest', { digest }))?.files,
    [cap, requests],
  );
  const manifest = useManifest(
    plainWaiting ? (cap?.digest ?? null) : null,
    reader,
    machine,
    attempt,
  );
  const files = manifest?.state === 'ok' ? manifest.files : null;
  const fileReader = useMemo<ContentFileReader>(
    () => (digest, path, size) =>
      readContentFile((type, params) => requests.request(type, params), digest, path, size),
    [requests],
  );
  const commandsReader = useMemo(
    () => (files === null ? null : hookCommandsReader(fileReader, files)),
    [files, fileReader],
  );
  const commands = useHookCommands(
    commandsReader,
    files === null ? null : (cap?.digest ?? null),
    files === null ? null : files.map((f) => f.path),
    isHookName(row.entry.name),
    attempt,
  );
  const phrase = hookPhrase({
    entry: row.entry,
    hook: cap?.hook,
    machine,
    source: props.source,
    hookChecks: daemonAtLeast(props.hello, FLEET_HOOKS_MIN_VERSION),
    ...(files === null
      ? {}
      : {
          counts: {
            scripts: files.filter((f) => f.path !== PLUGIN_JSON && f.path !== HOOKS_JSON).length,
            rows:
              commands?.state === 'ok'
                ? commands.plan.entries.length
                : (parseHookValue(cap?.hook)?.rows.length ?? 0),
          },
        }),
  });
  const label =
    adaptRowLabel(entry.status, item, props.now) ??
    (phrase === null ? row.label : hookLabel(phrase));
  const tone = phrase?.tone ?? row.tone;
  const send = async (type: 'fleet.capability.approval', params: object, done: string) => {
    setBusy(true);
    setSaid(null);
    try {
      await requests.request(type, params as Record<string, unknown>);
      setSaid(done);
    } catch (error) {
      setSaid(refusalWhy(error));
    } finally {
      setBusy(false);
    }
  };
  const ready =
    cap !== null && files !== null && commands?.state === 'ok' && row.entry.digest === cap.digest;
  return (
    <li className="fleet-tool-row">
      <div className="fleet-tool-title">
        <bdi className="fleet-tool-name">{item}</bdi>
        <span className="fleet-tool-badge">Hook</span>
        <span className={`fleet-tool-state ${toneClass[tone]}`}>{asLabel(label)}</span>
      </div>
      {plainWaiting && cap !== null && (
        <div className="fleet-tool-approve">
          <p className="fleet-tool-state fleet-tool-strong">Approve what loads on {machine}</p>
          <ManifestList read={manifest} onReadAgain={() => setAttempt(attempt + 1)} />
          {commands !== null && (
            <HookCommandsView
              read={commands}
              words={FLEET_HOOK_WORDS}
              onRetry={() => setAttempt(attempt + 1)}
            />
          )}
          {row.entry.digest !== undefined && row.entry.digest !== cap.digest && (
            <p className="fleet-tool-state fleet-tool-warn">
              {machine} holds another version of this server. Look again once it catches up.
            </p>
          )}
          <div className="fleet-card-actions">
            <button
              type="button"
              className="button"
              disabled={busy}
              onClick={() =>
                void send(
                  'fleet.capability.approval',
                  { key: row.entry.key, state: 'declined' },
                  `Kept off ${machine}.`,
                )
              }
            >
              Not on this machine
            </button>
            <button
              type="button"
              className="button button-primary"
              disabled={busy || !ready}
              onClick={() =>
                void send(
                  'fleet.capability.approval',
                  { key: row.entry.key, state: 'approved', digest: cap.digest },
                  `Approved on ${machine}.`,
                )
              }
            >
              Approve on {machine}
            </button>
          </div>
        </div>
      )}
      <CheckAgain entry={row.entry} hello={props.hello} requests={requests} />
      {props.canAdapt && (
        <HookAdaptActions
          entry={entry}
          item={item}
          machine={machine}
          requests={requests}
          workspaceId={props.workspaceId}
          recordDigest={cap?.digest}
          source={props.source}
          onSaid={setSaid}
        />
      )}
      {said !== null && (
        <p className="fleet-tool-line" role="status">
          {said}
        </p>
      )}
    </li>
  );
}

/** A hook row's adapting actions: start or again, watch its pane, stop it, review its result. */
export function HookAdaptActions(props: {
  entry: AdaptEntry;
  item: string;
  machine: string;
  requests: MachineRequests;
  workspaceId: string | null;
  recordDigest: string | undefined;
  source: string | null;
  onSaid: (text: string | null) => void;
}) {
  const { entry, item, machine, requests } = props;
  const watch = useWatchPane();
  const [starting, setStarting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [reviewing, setReviewing] = useState(false);
  const state = entry.status?.state ?? null;
  const paneId = entry.status?.paneId;
  const offered = adaptable(entry) || adaptAgainOffered(entry);
  const start = async () => {
    if (props.workspaceId === null) return;
    setStarting(true);
    props.onSaid(null);
    try {
      await requests.request('fleet.capability.adapt', {
        key: entry.key,
        workspace_id: props.workspaceId,
      });
    } catch (error) {
      props.onSaid(startRefusal(error));
    } finally {
      setStarting(false);
    }
  };
  const stop = async () => {
    if (paneId === undefined) return;
    try {
      await requests.request('pane.close', { pane_id: paneId });
    } catch (error) {
      props.onSaid(refusalWhy(error));
    }
  };
  if (!offered && state === null) return null;
  return (
    <div className="fleet-card-actions">
      {offered && (
        <button
          type="button"
          className="button"
          disabled={starting || props.workspaceId === null}
          onClick={() => void start()}
        >
          {starting ? 'Starting…' : adaptActionLabel(entry)}
        </button>
      )}
      {state === 'staged' && (
        <button type="button" className="button button-primary" onClick={() => setReviewing(true)}>
          Review…
        </button>
      )}
      {(state === 'working' || state === 'staged') && paneId !== undefined && watch !== null && (
        <button
          type="button"
          className="button"
          onClick={() => {
            if (!watch(requests.machineId, paneId))
              props.onSaid(`The pane "Adapt ${item}" is no longer open on ${machine}.`);
          }}
        >
          Watch pane
        </button>
      )}
      {state === 'working' && paneId !== undefined && (
        <button type="button" className="button button-danger" onClick={() => setStopping(true)}>
          Stop
        </button>
      )}
      {stopping && (
        <ConfirmDialog
          title={`Stop adapting ${item}?`}
          body="The agent's pane closes; nothing it wrote runs."
          confirmLabel="Stop"
          onCancel={() => setStopping(false)}
          onConfirm={() => {
            setStopping(false);
            void stop();
          }}
        />
      )}
      {reviewing && state === 'staged' && (
        <HookAdaptReview
          entry={entry}
          item={item}
          machine={machine}
          requests={requests}
          recordDigest={props.recordDigest}
          workspaceId={props.workspaceId}
          source={props.source}
          onClose={() => setReviewing(false)}
        />
      )}
    </div>
  );
}
