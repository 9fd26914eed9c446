// The limits block at the sidebar's foot: one provider at a time (following the focused pane's
// vendor or profile credit until a manual pick), its windows with pace and reset countdowns, the
// other entries as headline buttons, and the client and daemon versions below.

import { useState } from 'react';
import type { Catalog } from '../../agent/catalog';
import type { ProviderProfile } from '../../agent/start/startHelpers';
import type { FooterDaemons } from '../../machines/machineWords';
import { readLastStartedProvider } from '../../settings/lastStarted';
import { usePreferences, weeklyNoticeSettings } from '../../settings/preferences';
import { readStored, writeStored } from '../../settings/storage';
import {
  creditChipLabel,
  creditChipText,
  creditName,
  type SharedCredit,
} from '../../usage/credits';
import {
  accountBlock,
  accountVendors,
  creditProfileId,
  creditProviderId,
  drawsWindows,
  initialLimitsVendor,
  limitsProviders,
  limitWindows,
  LIMITS_COLLAPSED_KEY,
  nextProvider,
  NO_PROVIDER_SHOWN,
  noLimitsSeen,
  providerHeadlineLabel,
  providerHeadlines,
  SUMMARY_LABELS,
  type LimitsProvider,
  type LimitWindowRow,
} from '../../usage/limits';
import { projectionFor } from '../../usage/paceProjection';
import { asObject } from '../../core/shape';
import { resetCountdown, weeklyNotice } from '../../usage/weeklyNotice';
import { DaemonVersion } from '../machines/marks';
import { UpdateMark, VendorGlyph, type UpdateSignal } from '../marks/marks';
import { CodexCredits, CreditCard } from './billing';
import { LimitTrack, trackLabel, usedText } from './LimitTrack';
import { blockLogins, LoginLine, OtherLogins } from './LoginCards';
import type { FleetAccount } from '../../fleet/fleetLogins';
import './limits.css';

export interface LimitsBlockProps {
  accounts: Record<string, unknown> | null;
  now: number;
  /** What the update feed has moved past; null while nothing is behind. */
  updateSignal: UpdateSignal | null;
  /** Opens where the update is offered (Settings on About). */
  onOpenUpdate?: () => void;
  installedVersion: string | null;
  footerDaemons: FooterDaemons;
  onOpenLimits: () => void;
  catalog: Catalog | null;
  credits: Readonly<Record<string, SharedCredit>>;
  providerProfiles: readonly ProviderProfile[];
  focusedVendor: string | null;
  focusedProfileId: string | null;
  machineId: string;
  /** Every admitted machine's account map, the drawn one first: one card per vendor login. */
  fleet?: readonly FleetAccount[];
  /** The fleet's own name and its members' machine ids, for a login the whole fleet is on. */
  fleetName?: string;
  fleetMembers?: readonly string[];
}

function readCollapsed(): boolean {
  return readStored(LIMITS_COLLAPSED_KEY) === '1';
}

/** Which entry the block shows: focus is followed until a manual pick, which focus elsewhere clears. */
function useShownEntry(
  providers: readonly LimitsProvider[],
  target: string | null,
  initial: string | null,
): [string, (id: string) => void] {
  const [followed, setFollowed] = useState<string | null>(null);
  const [manual, setManual] = useState<string | null>(null);
  const [lastTarget, setLastTarget] = useState<string | null>(null);
  const listed = (id: string | null): id is string =>
    id !== null && providers.some((p) => p.id === id);
  // Adjusted while drawing, so no frame shows the entry focus has left.
  if (target !== null && target !== lastTarget && listed(target)) {
    setLastTarget(target);
    if (target !== followed) {
      setFollowed(target);
      setManual(null);
    }
  }
  const shown = listed(manual) ? manual : listed(followed) ? followed : (initial ?? '');
  return [shown, setManual];
}

function SummaryLine({ rows }: { rows: readonly LimitWindowRow[] }) {
  const named = rows.filter((r) => Object.hasOwn(SUMMARY_LABELS, r.id) && r.window !== undefined);
  const shown = named.length > 0 ? named : rows;
  const text = shown
    .map((r) => `${SUMMARY_LABELS[r.id] ?? r.label} ${usedText(r.window)}`)
    .join(' · ');
  return <div className="limits-summary">{text}</div>;
}

function BlockWindowRow({
  vendor,
  vendorLabel,
  row,
  now,
  machineId,
}: {
  vendor: string;
  vendorLabel: string;
  row: LimitWindowRow;
  now: number;
  machineId: string;
}) {
  const prefs = usePreferences();
  const projection = projectionFor(
    vendor,
    row.id,
    row.window,
    now,
    prefs.projectionMethod,
    machineId,
  );
  const warn = projection?.warn ?? false;
  const notice = weeklyNotice(
    { id: row.id, window: row.window ?? null },
    projection,
    now,
    weeklyNoticeSettings(prefs),
  );
  return (
    <div className="limit-row">
      <div className="limit-row-head">
        <span className="limit-label">{row.label}</span>
        <span className="limit-used" data-warn={warn || undefined}>
          {usedText(row.window)}
        </span>
        {projection !== null && (
          <span className="limit-projection" data-warn={warn || undefined}>
            {projection.label}
          </span>
        )}
        <span className="limit-spacer" />
        {row.window !== undefined && (
          <span className="limit-reset">{resetCountdown(row.window.resets_at, now)}</span>
        )}
      </div>
      <LimitTrack
        label={trackLabel(vendorLabel, row.label, row.window)}
        window={row.window}
        projection={projection}
      />
      {notice !== null && <div className="limit-notice">{notice}</div>}
    </div>
  );
}

function VersionsFooter({
  installedVersion,
  updateSignal,
  onOpenUpdate,
  footerDaemons,
}: {
  installedVersion: string | null;
  updateSignal: UpdateSignal | null;
  onOpenUpdate: (() => void) | undefined;
  footerDaemons: FooterDaemons;
}) {
  const daemon = footerDaemons.attached !== null;
  return (
    <div className="limits-footer" data-testid="limits-footer">
      {installedVersion !== null && (
        <span className="client-version" aria-label="Client version">
          {daemon ? (
            <>
              <span className="limits-long">Client</span>
              <span className="limits-short" aria-hidden="true">
                C
              </span>
            </>
          ) : (
            'Client'
          )}{' '}
          {installedVersion}
        </span>
      )}
      {updateSignal !== null && <UpdateMark signal={updateSignal} onOpen={onOpenUpdate} />}
      <DaemonVersion daemons={footerDaemons} />
    </div>
  );
}

export function LimitsBlock(props: LimitsBlockProps) {
  const { accounts, now, credits, providerProfiles, machineId } = props;
  const prefs = usePreferences();
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const observed = accountVendors(accounts);
  const providers = limitsProviders(observed, prefs.hiddenProviders, credits, providerProfiles);
  const focusCredit =
    props.focusedProfileId !== null ? creditProviderId(props.focusedProfileId) : null;
  const target =
    focusCredit !== null && providers.some((p) => p.id === focusCredit)
      ? focusCredit
      : props.focusedVendor;
  const initial = initialLimitsVendor(
    providers,
    observed,
    props.catalog,
    prefs,
    readLastStartedProvider(),
  );
  const [shownId, pick] = useShownEntry(providers, target, initial);
  const shown = providers.find((p) => p.id === shownId) ?? null;
  const toggle = () => {
    const next = !collapsed;
    setCollapsed(next);
    writeStored(LIMITS_COLLAPSED_KEY, next ? '1' : '0');
  };
  const heading = (
    <button
      type="button"
      className="limits-heading"
      title="Show every provider's limits"
      onClick={props.onOpenLimits}
    >
      Limits
    </button>
  );
  const footer = (
    <VersionsFooter
      installedVersion={props.installedVersion}
      updateSignal={props.updateSignal}
      onOpenUpdate={props.onOpenUpdate}
      footerDaemons={props.footerDaemons}
    />
  );
  if (shown === null) {
    return (
      <section className="limits-block" aria-label="Limits">
        <div className="limits-head">{heading}</div>
        <div className="limits-empty">{NO_PROVIDER_SHOWN}</div>
        {footer}
      </section>
    );
  }
  const profileId = creditProfileId(shown.id);
  const credit = profileId === null ? undefined : credits[profileId];
  const logins =
    profileId === null
      ? blockLogins(props.fleet, shown.id, machineId, props.fleetName, props.fleetMembers ?? [])
      : null;
  // The own login's card draws its freshest reading, whichever of its machines took it.
  const account =
    profileId !== null
      ? null
      : logins?.own != null
        ? asObject(logins.own.account)
        : accountBlock(accounts, shown.id);
  const windows = profileId === null && drawsWindows(observed, shown.id, account);
  const rows = windows ? limitWindows(account, 'block') : [];
  const next = nextProvider(providers, shown.id);
  const nameOf = (p: LimitsProvider) =>
    creditProfileId(p.id) !== null ? `Show ${creditName(p.label)}` : `Show ${p.label} limits`;
  const headlines = providerHeadlines({
    providers,
    shown: shown.id,
    accounts,
    credits,
    now,
    method: prefs.projectionMethod,
    machineId,
  });
  return (
    <section className="limits-block" aria-label="Limits" data-collapsed={collapsed || undefined}>
      <div className="limits-head">
        <button
          type="button"
          className="limits-caret"
          aria-expanded={!collapsed}
          aria-label={collapsed ? 'Expand limits' : 'Collapse limits'}
          title={collapsed ? 'Expand limits' : 'Collapse limits'}
          onClick={toggle}
        >
          <span aria-hidden="true">{collapsed ? '▸' : '▾'}</span>
        </button>
        {heading}
        <VendorGlyph vendor={shown.glyph} decorative />
        {next !== null ? (
          <button
            type="button"
            className="limits-name"
            title={nameOf(next)}
            aria-label={`${shown.label}, ${nameOf(next)}`}
            onClick={() => pick(next.id)}
          >
            {shown.label}
          </button>
        ) : (
          <span className="limits-name">{shown.label}</span>
        )}
      </div>
      {collapsed ? (
        windows ? (
          <SummaryLine rows={rows} />
        ) : credit === undefined ? (
          <div className="limits-empty">{noLimitsSeen(shown.id)}</div>
        ) : null
      ) : (
        <div className="limits-body">
          {credit !== undefined ? (
            <CreditCard name={creditName(shown.label)} credit={credit} now={now} />
          ) : windows ? (
            <div className="limits-card" data-testid="limits-login">
              {logins?.own != null && (
                <LoginLine
                  login={logins.own}
                  {...(logins.fleetName !== undefined ? { fleetName: logins.fleetName } : {})}
                />
              )}
              {rows.map((row) => (
                <BlockWindowRow
                  key={row.id}
                  vendor={shown.id}
                  vendorLabel={shown.label}
                  row={row}
                  now={now}
                  machineId={machineId}
                />
              ))}
            </div>
          ) : (
            <div className="limits-empty">{noLimitsSeen(shown.id)}</div>
          )}
          {logins !== null && logins.others.length > 0 && (
            <OtherLogins logins={logins.others} vendorLabel={shown.label} now={now} />
          )}
          {profileId === null && (
            <CodexCredits vendor={shown.id} account={accounts?.[shown.id] ?? null} />
          )}
          {windows && observed.length === 0 && (
            <div className="limits-empty">No limits reported yet</div>
          )}
          {headlines.length > 0 && (
            <div className="limits-headlines">
              {headlines.map((h) => {
                const chip =
                  h.credit !== undefined
                    ? creditChipLabel(creditName(h.label), h.credit)
                    : undefined;
                return (
                  <button
                    key={h.id}
                    type="button"
                    className="limits-headline"
                    data-warn={h.warn || undefined}
                    aria-label={providerHeadlineLabel(h, chip)}
                    title={providerHeadlineLabel(h, chip)}
                    onClick={() => pick(h.id)}
                  >
                    <VendorGlyph vendor={h.glyph ?? h.id} decorative />
                    <span>{h.label}</span>
                    <span className="limits-headline-figure">
                      {h.credit !== undefined
                        ? creditChipText(h.credit)
                        : h.usedPct === null
                          ? '--'
                          : `${Math.round(h.usedPct)}%`}
                    </span>
                  </button>
                );
              })}
            </div>
          )}
        </div>
      )}
      {footer}
    </section>
  );
}
