// About: which client, daemon, protocol and machine this is, each side judged against the feed,
// the offers to update each side, the change notes and the diagnostic report to copy. Nothing
// here acts before it is pressed.

import { useCallback, useEffect, useState, type ReactNode } from 'react';
import {
  DAEMON_UPDATE_REASON,
  clientUpdateLine,
  daemonLine,
  daemonRowLabel,
  daemonUpdateBusy,
  errorLogCount,
  machineLine,
  protocolLine,
  type AboutMachine,
  type DaemonUpdateApi,
} from '../../about/aboutLines';
import { readAdminDocumentTrace, type TraceEntry } from '../../about/adminTrace';
import { diagnosticReport } from '../../about/diagnosticReport';
import { writeText } from '../../core/clipboard';
import { diagnostics } from '../../core/diagnostics';
import type { DaemonInfo } from '../../core/hello';
import { daemonUpdateLine } from '../../core/trust';
import { navigatorPlatform } from '../../machines/registry';
import { daemonVerdict } from '../../releases/daemonVerdict';
import { installLine, type Installer } from '../../releases/installer';
import { updateAvailable, type TarvoUpdate } from '../../releases/tarvoUpdate';
import { hasWork } from '../../releases/updateAll';
import { useUpdateAllOptional } from '../../releases/useUpdateAll';
import { ClientUpdateAction } from '../releases/ClientUpdateAction';
import { UpdateEverything, UpdateEverythingSheet } from '../releases/UpdateEverything';
import { UpdateSheet } from '../releases/UpdateSheet';
import { ChangeNotesSheet } from './ChangeNotesSheet';
import { DaemonUpdateSheet } from './DaemonUpdateSheet';
import '../kit/button.css';
import './about.css';

export interface AboutRowsProps {
  /** The hello of the machine About is about; null when not connected. */
  daemon: DaemonInfo | null;
  machine: AboutMachine | null;
  update: TarvoUpdate;
  installer: Installer;
  daemonUpdate?: DaemonUpdateApi;
  onOpenMachines?: () => void;
}

function Fact(props: { label: string; value: string }) {
  return (
    <div className="about-fact">
      <dt>{props.label}</dt>
      <dd>{props.value}</dd>
    </div>
  );
}

function UpdateRow(props: {
  label: string;
  version: string;
  statusName: string;
  status: string;
  warn?: boolean;
  actions: ReactNode;
  note: string | null;
}) {
  return (
    <div className="about-update-row" data-row={props.statusName}>
      <span className="about-update-label">{props.label}</span>
      <span className="about-update-version">{props.version}</span>
      <span
        className="about-update-status"
        role="status"
        aria-label={props.statusName}
        data-warn={props.warn || undefined}
      >
        {props.status}
      </span>
      <span className="about-update-actions">{props.actions}</span>
      {props.note !== null && props.note !== '' && (
        <span className="about-update-note">{props.note}</span>
      )}
    </div>
  );
}

/** The report as of now, with the trace read afresh. */
async function buildReport(daemon: DaemonInfo | null, installed: string | null): Promise<string> {
  const trace: TraceEntry[] | null = await readAdminDocumentTrace();
  return diagnosticReport({
    clientVersion: installed,
    daemonVersion: daemon?.build?.version ?? null,
    platform: navigatorPlatform(),
    protocol: daemon?.protocol ?? null,
    entries: diagnostics(),
    ...(trace !== null ? { adminDocumentTrace: trace } : {}),
  });
}

export function AboutRows(props: AboutRowsProps) {
  const { daemon, machine, update, installer, daemonUpdate } = props;
  const [open, setOpen] = useState<'whats-new' | 'notes' | 'daemon' | 'everything' | null>(null);
  const updateAll = useUpdateAllOptional();
  const [copyStatus, setCopyStatus] = useState('');
  const [report, setReport] = useState<string>(() =>
    diagnosticReport({
      clientVersion: update.installed,
      daemonVersion: daemon?.build?.version ?? null,
      platform: navigatorPlatform(),
      protocol: daemon?.protocol ?? null,
      entries: diagnostics(),
    }),
  );
  const installed = update.installed;
  // The trace is read when About opens.
  useEffect(() => {
    let live = true;
    void buildReport(daemon, installed).then((text) => {
      if (live) setReport(text);
    });
    return () => {
      live = false;
    };
  }, [daemon, installed]);
  const copy = useCallback(async () => {
    const text = await buildReport(daemon, installed);
    setReport(text);
    setCopyStatus((await writeText(text)) ? 'Diagnostics copied' : 'Could not copy diagnostics');
  }, [daemon, installed]);

  const clientBehind = updateAvailable(update.installed, update.sections);
  const verdict = daemonVerdict(daemon, update.daemonLatest);
  const daemonBehind = verdict.kind === 'daemon-behind';
  const busy = daemonUpdateBusy(daemonUpdate?.progress);
  const daemonNote =
    daemonUpdateLine(daemonUpdate?.progress) ??
    (daemonBehind && daemonUpdate === undefined ? DAEMON_UPDATE_REASON : null);
  const entries = diagnostics();
  const closeSheet = () => setOpen(null);

  return (
    <div className="about-rows">
      <dl className="about-facts">
        <Fact label="Client" value={update.installed ?? 'reading'} />
        <Fact label="Daemon" value={daemonLine(daemon)} />
        <Fact label="Protocol" value={protocolLine(daemon)} />
        <Fact label="Machine" value={machineLine(machine)} />
      </dl>
      <div className="about-updates">
        <UpdateRow
          label="Client"
          version={update.installed ?? 'reading'}
          statusName="Client status"
          status={clientUpdateLine(update)}
          warn={clientBehind}
          actions={
            clientBehind && (
              <>
                <ClientUpdateAction installer={installer} />
                <button type="button" className="button" onClick={() => setOpen('whats-new')}>
                  What&apos;s new
                </button>
              </>
            )
          }
          note={installLine(installer.state)}
        />
        <UpdateRow
          label={daemonRowLabel(machine)}
          version={daemon?.build?.version ?? 'unknown'}
          statusName="Daemon status"
          status={verdict.status}
          warn={daemonBehind}
          actions={
            daemonBehind && (
              <button
                type="button"
                className="button button-primary"
                aria-label="Update daemon"
                disabled={daemonUpdate === undefined || busy}
                onClick={() => setOpen('daemon')}
              >
                Update
              </button>
            )
          }
          note={daemonNote}
        />
      </div>
      <div className="about-buttons">
        <button type="button" className="button" onClick={() => void copy()}>
          Copy diagnostics
        </button>
        <button type="button" className="button" disabled={update.checking} onClick={update.check}>
          Check for updates
        </button>
        {!clientBehind &&
          updateAll !== null &&
          (hasWork(updateAll.plan) || updateAll.run.phase !== 'idle') && (
            <button type="button" className="button" onClick={() => setOpen('everything')}>
              Update everything
            </button>
          )}
        <button type="button" className="button" onClick={() => setOpen('notes')}>
          Change notes
        </button>
        {props.onOpenMachines !== undefined && (
          <button type="button" className="button" onClick={props.onOpenMachines}>
            All machines
          </button>
        )}
        <span className="about-copy-status" role="status">
          {copyStatus}
        </span>
      </div>
      <details className="about-diagnostics" open>
        <summary>Client error log ({errorLogCount(entries)})</summary>
        <pre className="about-report">{report}</pre>
      </details>
      {open === 'whats-new' && (
        <UpdateSheet
          update={update}
          installer={installer}
          daemonVersion={daemon?.build?.version ?? null}
          updateEverything={updateAll !== null && <UpdateEverything api={updateAll} />}
          onClose={closeSheet}
        />
      )}
      {open === 'everything' && updateAll !== null && (
        <UpdateEverythingSheet api={updateAll} onClose={closeSheet} />
      )}
      {open === 'notes' && <ChangeNotesSheet installed={update.installed} onClose={closeSheet} />}
      {open === 'daemon' && daemonUpdate !== undefined && (
        <DaemonUpdateSheet
          target={{
            kind: 'single',
            name: machine?.name ?? '',
            installed: daemon?.build?.version ?? null,
          }}
          latest={update.daemonLatest}
          since={daemon?.build?.version ?? null}
          onConfirm={() => {
            closeSheet();
            daemonUpdate.start();
          }}
          onClose={closeSheet}
        />
      )}
    </div>
  );
}
