// One card of the Stats page: its title, an optional badge, and what it draws.

import type { ReactNode } from 'react';
import './stats.css';

export function Card({
  title,
  badge,
  children,
  wide,
}: {
  title: string;
  badge?: string;
  children: ReactNode;
  wide?: boolean;
}) {
  return (
    <section className="stats-card" data-wide={wide || undefined} aria-label={title}>
      <header className="stats-card-head">
        <h3>{title}</h3>
        {badge !== undefined && <span className="stats-badge">{badge}</span>}
      </header>
      {children}
    </section>
  );
}
