// "Sync across machines" in the SSH plugin's detail: the vault sync's status, its actions and the
// last result. The daemon owns every fact; only the newest status read is shown.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import { relativeAge } from '../../../core/text';
import {
  vaultSyncApi,
  type VaultSyncDone,
  type VaultSyncReport,
  type VaultSyncStatus,
} from '../../../ssh/vaultSync';
import { refusalText } from '../../../settings/tools/toolsWords';
import {
  detailLists,
  hasDetails,
  statusLine,
  warningLines,
} from '../../../settings/tools/vaultWords';
import { ConfirmDialog } from '../../kit/DialogShell';
import { useToasts } from '../../kit/toast';
import './toolsRows.css';

type Read = { status: VaultSyncStatus } | { status: VaultSyncStatus | null; error: string };
type Ask = 'reset' | 'rekey' | 'confirm';

export interface VaultSyncRowProps {
  requester: ControlRequester;
  /** The connection's last "ssh.vault.synced" frame; a new object reads the status again. */
  synced: unknown;
  /** A new value reads the status again. */
  refreshKey?: unknown;
  /** The wall clock; without it the row reads its own once a minute. */
  now?: number;
}

function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function VaultSyncRow(props: VaultSyncRowProps) {
  const { requester } = props;
  const toasts = useToasts();
  const [read, setRead] = useState<Read | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [asking, setAsking] = useState<Ask | null>(null);
  const [ran, setRan] = useState<VaultSyncReport | null>(null);
  const serial = useRef(0);
  const ownClock = useMinuteClock();
  const now = props.now ?? ownClock;

  const readStatus = useCallback(() => {
    const mine = ++serial.current;
    vaultSyncApi(requester)
      .status()
      .then(
        (status) => {
          if (mine === serial.current) setRead({ status });
        },
        (error: unknown) => {
          // The failure stays on the Status line, and blocks every action, until a read succeeds.
          if (mine === serial.current)
            setRead((held) => ({ status: held?.status ?? null, error: refusalText(error) }));
        },
      );
  }, [requester]);
  useEffect(() => readStatus(), [readStatus, props.synced, props.refreshKey]);

  const status = read?.status ?? null;
  // Drawn only once a status was read, and not for a sync that is off.
  if (status === null || status.state === 'off') return null;
  const failed = read !== null && 'error' in read;
  const line = statusLine(failed ? { error: read.error } : status, now);
  const remote = status.remote;
  const blocked = busy !== null || failed || status.state === 'running' || status.locked;
  const last = newest(status.last, ran);

  const run = (label: string, action: () => Promise<VaultSyncDone>) => {
    setAsking(null);
    setBusy(label);
    action()
      .then((done) => {
        if (done.audit_warning !== undefined)
          toasts.push({ title: done.audit_warning, tone: 'warn' });
        setRan(done.report);
        if (done.report.outcome === 'confirm_remote' && remote !== undefined) setAsking('confirm');
      })
      .catch((error: unknown) => toasts.push({ title: refusalText(error), tone: 'error' }))
      .finally(() => {
        setBusy(null);
        readStatus();
      });
  };
  const api = vaultSyncApi(requester);
  const canRekey =
    remote !== undefined &&
    status.old_passphrase_kept === true &&
    status.last?.outcome === 'passphrase_mismatch';

  return (
    <section className="tools-section tools-vault" aria-label="Sync across machines">
      <h4 className="tools-section-title">Sync across machines</h4>
      {remote !== undefined && <p className="tools-quiet-line">{`With ${remote}`}</p>}
      <div className="tools-row-pair">
        <span className="tools-line-title">Status</span>
        <span
          className="tools-status-line"
          data-tone={failed ? 'error' : line.tone}
          role={failed ? 'alert' : 'status'}
        >
          {line.text}
        </span>
      </div>
      {line.rekey !== undefined && !failed && <p className="tools-quiet-line">{line.rekey}</p>}
      <div className="tools-actions">
        <button
          type="button"
          className="button button-primary"
          disabled={blocked}
          onClick={() => run('sync', () => api.sync())}
        >
          {busy === 'sync' || status.state === 'running' ? 'Syncing' : 'Sync now'}
        </button>
        {status.first_sync_done && (
          <button
            type="button"
            className="button"
            disabled={blocked}
            onClick={() => setAsking('reset')}
          >
            Reset to remote
          </button>
        )}
        {canRekey && (
          <button
            type="button"
            className="button"
            disabled={blocked}
            onClick={() => setAsking('rekey')}
          >
            Re-key with the old passphrase
          </button>
        )}
      </div>
      {last !== null && hasDetails(last) && (
        <LastResult key={`${last.at}-${last.outcome}`} report={last} now={now} />
      )}
      {asking === 'reset' && remote !== undefined && (
        <ConfirmDialog
          title={`Reset sync with ${remote}?`}
          body="Tarvo forgets what it last agreed with this remote and merges with it as if new. Nothing is deleted by the reset itself."
          confirmLabel="Reset and sync"
          confirmTone="primary"
          onCancel={() => setAsking(null)}
          onConfirm={() => run('reset', () => api.reset())}
        />
      )}
      {asking === 'rekey' && remote !== undefined && (
        <ConfirmDialog
          title={`Re-key ${remote} with the old passphrase?`}
          body={`Tarvo marks only ${remote} for the re-key and syncs now: it opens the remote copy with the earlier passphrase this machine still keeps, merges it, and pushes it back encrypted with your current passphrase. Other remotes are not touched.`}
          confirmLabel="Re-key and sync"
          confirmTone="primary"
          onCancel={() => setAsking(null)}
          onConfirm={() => run('rekey', () => api.rekeyOld(remote))}
        />
      )}
      {asking === 'confirm' && remote !== undefined && (
        <ConfirmDialog
          title={`Sync your SSH hosts with ${remote}?`}
          body={`This machine's encrypted vault is pushed to ${remote} and merged with what is there. Use a private repository that only Tarvo syncs.`}
          confirmLabel="Sync"
          confirmTone="primary"
          onCancel={() => setAsking(null)}
          onConfirm={() => run('sync', () => api.sync(remote))}
        />
      )}
    </section>
  );
}

/** The newer of the status's last report and the one an action here answered. */
function newest(a: VaultSyncReport | undefined, b: VaultSyncReport | null): VaultSyncReport | null {
  if (a === undefined) return b;
  if (b === null) return a;
  return b.at > a.at ? b : a;
}

function LastResult({ report, now }: { report: VaultSyncReport; now: number }) {
  const [open, setOpen] = useState(report.outcome === 'needs_review');
  const lists = detailLists(report);
  const warnings = warningLines(report);
  return (
    <div className="tools-vault-last">
      <div className="tools-row-pair">
        <span className="tools-line-title">Last result</span>
        <span className="tools-line-when">{relativeAge(report.at, now)}</span>
        <button
          type="button"
          className="button"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
        >
          {open ? 'Hide details' : 'Show details'}
        </button>
      </div>
      {open && (
        <div className="tools-vault-details">
          {lists.map((l) => (
            <div key={l.title} className="tools-vault-list" data-tone={l.tone}>
              <span className="tools-line-title">{l.title}</span>
              <ul className="tools-lines">
                {l.items.map((item) => (
                  <li key={item} className="tools-line">
                    {item}
                  </li>
                ))}
              </ul>
            </div>
          ))}
          {warnings.map((w) => (
            <p key={w} className="tools-status-line" data-tone="warn">
              {w}
            </p>
          ))}
        </div>
      )}
    </div>
  );
}
