// A session's tokens as a button that opens their breakdown: the parts, main session against
// sub-agents, by model, and the facts the pane reported.

import { useEffect, useRef, useState } from 'react';
import { compactTokens, money } from '../../sessions/hud';
import { formatTokens, tokenBreakdown, type TokenSplitRow } from '../../usage/usageHistory';
import { AnchoredPopover } from '../kit/AnchoredPopover';
import './limits.css';

function clock(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

function Rows({ title, rows }: { title?: string; rows: readonly TokenSplitRow[] }) {
  if (rows.length === 0) return null;
  return (
    <div className="split-group" role="group" aria-label={title}>
      {title !== undefined && <div className="split-group-title">{title}</div>}
      <dl className="split-rows">
        {rows.map((r) => (
          <div key={r.key} className="split-row">
            <dt>{r.label}</dt>
            <dd>{formatTokens(r.tokens)}</dd>
            <dd className="split-share">{r.sharePct}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

export function TokenSplitPopover(props: {
  title: string;
  tokens: number;
  split?: unknown;
  turns?: number;
  costUsd?: number;
  model?: string;
  lastActiveAt?: number;
}) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const breakdown = tokenBreakdown(props.tokens, props.split);
  const compact = compactTokens(props.tokens);
  useEffect(() => {
    if (open) body.current?.focus();
  }, [open]);
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const facts: [string, string][] = [
    ['Total', formatTokens(Math.max(breakdown.total, props.tokens))],
    ...(props.turns === undefined ? [] : [['Turns', String(props.turns)] as [string, string]]),
    ...(props.costUsd === undefined ? [] : [['Cost', money(props.costUsd)] as [string, string]]),
    ...(props.model === undefined ? [] : [['Model', props.model] as [string, string]]),
    ...(props.lastActiveAt === undefined
      ? []
      : [['Last activity', clock(props.lastActiveAt)] as [string, string]]),
  ];
  return (
    <>
      <button
        ref={button}
        type="button"
        className="split-button"
        aria-label={`Tokens for ${props.title}, ${compact}, show breakdown`}
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
      >
        {compact}
      </button>
      <AnchoredPopover
        anchor={button}
        open={open}
        onClose={close}
        role="dialog"
        modal
        label={`Token breakdown for ${props.title}`}
        className="split-popover"
      >
        <div ref={body} tabIndex={-1} className="split-body">
          <div className="split-title">{props.title}</div>
          {breakdown.available ? (
            <Rows rows={breakdown.rows} />
          ) : (
            <div className="limits-empty">No breakdown has been kept for this session yet</div>
          )}
          <Rows title="Main session and sub-agents" rows={breakdown.sourceRows} />
          <Rows title="By model" rows={breakdown.modelRows} />
          <dl className="split-rows">
            {facts.map(([term, value]) => (
              <div key={term} className="split-row">
                <dt>{term}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
        </div>
      </AnchoredPopover>
    </>
  );
}
