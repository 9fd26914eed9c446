// The fleet's status strip on Settings > Machines: its sentences on one line, nothing when none.

export function FleetStatusStrip({ sentences }: { sentences: readonly string[] }) {
  if (sentences.length === 0) return null;
  return (
    <p className="fleet-strip" role="status" aria-label="Fleet status">
      {sentences.join(' ')}
    </p>
  );
}
