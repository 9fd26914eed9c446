// "Update the daemon" (or "Restart the daemon"): what the restart costs, what the update brings,
// and the press. It owns nothing; the opener starts the update.

import { useEffect, useRef, useState } from 'react';
import {
  namesPhrase,
  type DaemonUpdateChoice,
  type DaemonUpdateTarget,
} from '../../about/aboutLines';
import { changelogSource, daemonGains, type ReleaseSection } from '../../releases/changelog';
import { isVersion } from '../../releases/versions';
import { DialogShell } from '../kit/DialogShell';
import { ReleaseNotes } from '../releases/ReleaseNotes';
import './about.css';

export interface DaemonUpdateSheetProps {
  target: DaemonUpdateTarget;
  latest: string | null;
  /** The oldest known daemon version of the targets. */
  since: string | null;
  machineIds?: readonly string[];
  action?: 'update' | 'restart';
  onConfirm: (choice: DaemonUpdateChoice) => void;
  onClose: () => void;
}

type Gains = { kind: 'none' } | { kind: 'done'; sections: ReleaseSection[] };

/** The daemon gains since a version, from the change log the last check fetched. */
function useDaemonGains(since: string | null, wanted: boolean): Gains {
  const [gains, setGains] = useState<Gains>({ kind: 'none' });
  useEffect(() => {
    if (!wanted || !isVersion(since)) return;
    let live = true;
    void changelogSource()
      .loadStatus()
      .then((status) => {
        if (live && status.reachable)
          setGains({ kind: 'done', sections: daemonGains(status.sections, since) });
      });
    return () => {
      live = false;
    };
  }, [since, wanted]);
  return gains;
}

export function DaemonUpdateSheet(props: DaemonUpdateSheetProps) {
  const action = props.action ?? 'update';
  const cancel = useRef<HTMLButtonElement>(null);
  const names = props.target.kind === 'single' ? [props.target.name] : props.target.names;
  const latest = props.latest ?? 'the newest release';
  const gains = useDaemonGains(props.since, action === 'update');
  const title = action === 'update' ? 'Update the daemon' : 'Restart the daemon';
  const what =
    action === 'restart'
      ? 'The daemon starts again from the same build and reads the shell setup afresh.'
      : props.target.kind === 'single'
        ? `Daemon ${props.target.installed ?? 'unknown'} to ${latest}`
        : `Updating to ${latest}`;
  return (
    <DialogShell title={title} scrim="above" closable focusRef={cancel} onCancel={props.onClose}>
      <div className="about-sheet">
        <p className="dialog-body">
          Every terminal and agent session on {namesPhrase(names)} ends when the daemon restarts.
          The workspaces, tabs and panes stay exactly where they are, and the panes come back
          exited.
        </p>
        <p className="about-sheet-what">{what}</p>
        {action === 'update' && gains.kind === 'done' && (
          <section className="about-sheet-gains" aria-label="What the daemon update brings">
            <h3 className="about-sheet-heading">What the daemon update brings</h3>
            {gains.sections.length === 0 ? (
              <p className="about-muted">No daemon changes since {props.since}.</p>
            ) : (
              <ReleaseNotes sections={gains.sections} />
            )}
          </section>
        )}
      </div>
      <div className="dialog-actions">
        <button ref={cancel} type="button" className="button" onClick={props.onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="button button-primary"
          onClick={() => props.onConfirm({ pauseFirst: false })}
        >
          {action === 'update' ? 'Update and restart' : 'Restart'}
        </button>
      </div>
    </DialogShell>
  );
}
