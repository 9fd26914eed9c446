// What the session view shows when it has no session to show: the first run (no machine to
// show, so it asks for one) and a workspace that holds no session yet.

export function FirstRunPane({
  canPair,
  onStartPairing,
}: {
  /** Whether this build can pair at all. */
  canPair: boolean;
  /** Opens the pairing sheet; absent while there is none to open. */
  onStartPairing?: () => void;
}) {
  const live = canPair && onStartPairing !== undefined;
  return (
    <section aria-label="Pair a machine" className="first-run">
      <h2>Pair a machine</h2>
      <p>The daemon runs where your code and CLIs live. This client only talks to it.</p>
      <button
        type="button"
        className="first-run-row"
        aria-disabled={!live || undefined}
        onClick={live ? onStartPairing : undefined}
      >
        <span>Paste a pairing link or code</span>
        <span className="first-run-detail">
          {canPair
            ? 'from Pair a device on your computer, or tarvod pair'
            : 'Pairing needs the desktop app'}
        </span>
      </button>
    </section>
  );
}

export function EmptyWorkspace({
  workspaceName,
  machineName,
}: {
  workspaceName: string | null;
  machineName: string;
}) {
  return (
    <section aria-label="Empty workspace" className="empty-workspace">
      <h2>Start something in {workspaceName ?? 'this workspace'}</h2>
      <p>Sessions run on {machineName} and keep going when you close this window.</p>
    </section>
  );
}
