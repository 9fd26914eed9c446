// "Create SSH host" at the top of an entry: opens the SSH hosts window on the serving machine
// with an Add filled in from the entry. Nothing is saved until the person saves there.
import {
  entryFacts,
  entryReadiness,
  readinessReason,
  seedFromEntry,
  type HostSeed,
  type SshHostTarget,
} from '../../keepass/links';
import type { KeePassEntry } from '../../keepass/records';

export function CreateSshHost(props: {
  entry: KeePassEntry;
  target: SshHostTarget;
  onCreate: (seed: HostSeed, machineId: string) => void;
}) {
  const readiness = entryReadiness(entryFacts(props.entry));
  const landing = 'machineId' in props.target ? props.target : null;
  const refs = landing?.refs === true;
  const seed = seedFromEntry(props.entry, refs);
  const line =
    'reason' in props.target
      ? props.target.reason
      : (readinessReason(readiness) ??
        (refs
          ? 'Opens the SSH host editor linked to this entry: user, password, host and port follow the entry, and nothing is shown.'
          : 'Opens the SSH host editor filled in from this entry. The password is copied inside Tarvo and never shown.'));
  return (
    <div className="kp-create-ssh">
      <button
        type="button"
        className="button"
        disabled={landing === null || seed === null}
        onClick={() => {
          if (landing !== null && seed !== null) props.onCreate(seed, landing.machineId);
        }}
      >
        Create SSH host
      </button>
      <p className="kp-muted">{line}</p>
    </div>
  );
}
