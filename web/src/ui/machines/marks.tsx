// The small marks other views put beside machines: the state dot, the "this computer" tag, the
// chip naming the machine a row lives on, and the daemon version in the sidebar foot.

import type { MachineConnState } from '../../machines/records';
import { isLocalMachineId } from '../../machines/localIds';
import {
  differingVersions,
  machineChipText,
  THIS_COMPUTER,
  type FooterDaemons,
} from '../../machines/machineWords';
import { WarningGlyph } from '../kit/glyphs';
import './machines.css';

/** A spinner while reconnecting, a warning for "error", else a dot coloured by state. */
export function MachineStateMark({
  state,
  testId,
  conn,
  tree,
}: {
  state: MachineConnState;
  testId?: string;
  /** The connection's own state, carried as `data-state` for whoever watches the machine. */
  conn?: string;
  /** The size of the machine's tree, carried as data for whoever watches it. */
  tree?: { workspaces: number; sessions: number };
}) {
  const common = {
    'aria-hidden': true as const,
    'data-testid': testId,
    'data-state': conn ?? state,
    'data-machine-state': state,
    'data-workspaces': tree?.workspaces,
    'data-sessions': tree?.sessions,
  };
  if (state === 'connecting') return <span className="machine-spinner" {...common} />;
  if (state === 'error')
    return (
      <span className="machine-warn" {...common}>
        <WarningGlyph size={12} />
      </span>
    );
  return <span className={`machine-dot machine-dot-${state}`} {...common} />;
}

/** The quiet tag beside a local machine's name; nothing for a paired one. */
export function ThisComputerMark({ machineId }: { machineId: string }) {
  if (!isLocalMachineId(machineId)) return null;
  return <span className="pill machine-this-computer">{THIS_COMPUTER}</span>;
}

/** The machine a row lives on, on rows and worktree heads of a project that spans machines. */
export function MachineChip({ name, since }: { name?: string; since?: string }) {
  const text = machineChipText(name, since);
  if (text === null) return null;
  const hasName = name !== undefined && name !== '';
  return (
    <span
      className="session-row-chip machine-chip"
      title={text}
      aria-label={hasName ? `on ${text}` : undefined}
    >
      {text}
    </span>
  );
}

/** "· Daemon 0.600.0" in the sidebar foot, with every machine's version when they differ. */
export function DaemonVersion({ daemons }: { daemons: FooterDaemons }) {
  if (daemons.attached === null) return null;
  const differ = differingVersions(daemons);
  return (
    <span
      className="daemon-version"
      aria-label="Daemon version"
      data-testid="daemon-version"
      title={differ ?? undefined}
    >
      {' '}
      <span aria-hidden="true">·</span> <span>Daemon</span> {daemons.attached}
    </span>
  );
}
