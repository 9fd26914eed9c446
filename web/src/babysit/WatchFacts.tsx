// A list of named facts as the babysit and schedule surfaces show them; a late value is marked.

export function WatchFacts({
  facts,
  className,
  label,
}: {
  facts: readonly { name: string; value: string; late?: boolean }[];
  className?: string;
  label?: string;
}) {
  return (
    <dl
      className={className === undefined ? 'watch-facts' : `watch-facts ${className}`}
      aria-label={label}
    >
      {facts.map((fact) => (
        <div key={fact.name} className="watch-fact">
          <dt>{fact.name}</dt>
          <dd data-late={fact.late || undefined}>{fact.value}</dd>
        </div>
      ))}
    </dl>
  );
}
