// How a session pays ("API" on a profile with the person's own key, "SUB" on the CLI's login),
// a profile credit's card, and the Codex account's credit line.

import { createContext, useContext } from 'react';
import type { AgentBlock } from '../../core/types/machineState';
import type { ProviderProfile } from '../../agent/start/startHelpers';
import {
  CREDIT_ESTIMATE_NOTE,
  creditBarLabel,
  creditCaption,
  creditExpiryNotice,
  creditFigure,
  creditOverrun,
  creditShareNote,
  creditSpentPct,
  creditText,
  creditToday,
  creditTodayLabel,
  readCodexCredits,
  type SharedCredit,
} from '../../usage/credits';
import { observedAtMs, observedLabel } from '../../usage/paceProjection';
import './limits.css';

export type BillingKind = 'api' | 'sub';
export const BILLING_LABEL: Record<BillingKind, string> = { api: 'API', sub: 'SUB' };
const BILLING_TITLE: Record<BillingKind, string> = {
  api: 'Runs on an API profile with your own key, billed per use',
  sub: "Runs on the CLI's own subscription login",
};

/** Each machine's saved profiles; empty outside the application shell, so no pill is drawn. */
export const ProviderProfilesContext = createContext<
  (machineId: string | null) => ProviderProfile[]
>(() => []);

export function billingKindOf(
  agent: AgentBlock | null | undefined,
  profiles: readonly ProviderProfile[],
): BillingKind | null {
  if (!agent || agent.observed === true) return null;
  if (!profiles.some((p) => p.vendor === agent.vendor)) return null;
  return typeof agent.profile?.id === 'string' && agent.profile.id !== '' ? 'api' : 'sub';
}

export function BillingPill({ kind }: { kind: BillingKind }) {
  return (
    <span className="billing-pill" data-kind={kind} title={BILLING_TITLE[kind]}>
      {BILLING_LABEL[kind]}
    </span>
  );
}

export function SessionBillingPill({
  agent,
  machineId = null,
  only,
}: {
  agent: AgentBlock | null | undefined;
  machineId?: string | null;
  only?: BillingKind;
}) {
  const profilesOf = useContext(ProviderProfilesContext);
  const kind = billingKindOf(agent, profilesOf(machineId));
  if (kind === null || (only !== undefined && kind !== only)) return null;
  return <BillingPill kind={kind} />;
}

export function CreditCard({
  name,
  credit,
  now,
}: {
  name: string;
  credit: SharedCredit;
  now: number;
}) {
  const over = creditOverrun(credit);
  const expiry = creditExpiryNotice(credit, now);
  const today = creditToday(credit);
  return (
    <div className="credit-card">
      <div className="credit-row">
        <span className="credit-term">Credit</span>
        <span className="credit-figure" data-warn={over || undefined}>
          {creditFigure(credit)}
        </span>
      </div>
      <div
        className="limit-track"
        role="img"
        aria-label={creditBarLabel(name, credit)}
        data-warn={over || undefined}
      >
        <span className="limit-fill" style={{ width: `${creditSpentPct(credit)}%` }} />
      </div>
      <div className="limit-caption">{creditCaption(credit, now)}</div>
      {expiry !== null && <div className="limit-notice">{expiry}</div>}
      {credit.share?.conflicts.map((line) => (
        <div key={line} className="limit-notice" data-warn="true">
          {line}
        </div>
      ))}
      {today !== null && (
        <div className="credit-row" role="img" aria-label={creditTodayLabel(credit)}>
          <span className="credit-term">Today</span>
          <span>{today}</span>
        </div>
      )}
      <div className="limit-caption">
        {credit.share !== undefined ? creditShareNote(credit.share, now) : CREDIT_ESTIMATE_NOTE}
      </div>
    </div>
  );
}

/** "+ Credits: …" for a Codex account block, marked stale when older than the block. */
export function CodexCredits({ vendor, account }: { vendor: string; account: unknown }) {
  if (vendor !== 'codex') return null;
  const block =
    account !== null && typeof account === 'object' ? (account as Record<string, unknown>) : {};
  const snapshot = readCodexCredits(block.credits);
  const blockAt = typeof block.observed_at === 'number' ? observedAtMs(block.observed_at) : null;
  const seenAt = snapshot?.observed_at;
  const stale = seenAt !== undefined && blockAt !== null && observedAtMs(seenAt) < blockAt;
  const title =
    seenAt !== undefined
      ? `Codex credits observed ${observedLabel(seenAt)}`
      : 'The CLI has not reported Codex credits for this account';
  return (
    <div className="codex-credits" title={title}>
      + Credits: {creditText(snapshot)}
      {stale ? ' · stale' : ''}
    </div>
  );
}
