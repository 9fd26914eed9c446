// "Account limits": every provider of the drawn machine as a tab, with its windows and pace, the
// ledger's week and today, the sessions drawing on the account now, and the other machines'.

import { useId, useState } from 'react';
import type { Catalog } from '../../agent/catalog';
import type { ProviderProfile } from '../../agent/start/startHelpers';
import type { Workspace } from '../../core/types/machineState';
import { money } from '../../sessions/hud';
import { readLastStartedProvider } from '../../settings/lastStarted';
import { usePreferences, weeklyNoticeSettings } from '../../settings/preferences';
import { burnHistory, burnRates, formatBurn, type BurnRow } from '../../usage/burnRate';
import { creditExplanation, creditName, type SharedCredit } from '../../usage/credits';
import {
  accountBlock,
  accountVendors,
  creditProfileId,
  drawingSessions,
  drawsWindows,
  initialLimitsVendor,
  limitsProviders,
  limitWindows,
  MODELS_TAB,
  NO_PROVIDER_SHOWN,
  noLimitsYet,
  type DrawingRow,
  type LimitsRequest,
  type LimitWindowRow,
} from '../../usage/limits';
import { observedLabel, projectionFor, rateFor, resetLabel } from '../../usage/paceProjection';
import { projectionCaption, tipFor, type TipSession } from '../../usage/projectionTip';
import type { PeerMachine } from '../../usage/usageHistory';
import { resetCountdown, weeklyNotice } from '../../usage/weeklyNotice';
import { DialogShell } from '../kit/DialogShell';
import { Tooltip } from '../kit/Tooltip';
import { useTabList } from '../kit/useTabList';
import { VendorGlyph } from '../marks/marks';
import { CodexCredits, CreditCard } from './billing';
import { LimitTrack, trackLabel, usedText } from './LimitTrack';
import { ModelSpeedPanel } from './ModelSpeedPanel';
import { TokenSplitPopover } from './TokenSplitPopover';
import { DrawingTableShell, PeerDrawingTable, TodayUsage, WeeklyUsage } from './UsageLedger';
import { blockLogins, LoginLine, OtherLogins } from './LoginCards';
import type { FleetAccount } from '../../fleet/fleetLogins';
import { asObject } from '../../core/shape';
import './limits.css';

export interface LimitsSheetProps {
  accounts: Record<string, unknown> | null;
  workspaces: readonly Workspace[];
  machineName: string;
  onClose: () => void;
  now: number;
  request: LimitsRequest | null;
  catalog: Catalog | null;
  peers: readonly PeerMachine[];
  credits: Readonly<Record<string, SharedCredit>>;
  machineId: string;
  providerProfiles: readonly ProviderProfile[];
  /** Every admitted machine's account map, the drawn one first: one card per vendor login. */
  fleet?: readonly FleetAccount[];
  fleetName?: string;
  fleetMembers?: readonly string[];
}

function SheetWindowRow(props: {
  vendor: string;
  vendorLabel: string;
  row: LimitWindowRow;
  now: number;
  machineId: string;
  sessions: readonly TipSession[];
  burns: Readonly<Record<string, BurnRow>>;
}) {
  const { vendor, row, now, machineId } = props;
  const prefs = usePreferences();
  const method = prefs.projectionMethod;
  const projection = projectionFor(vendor, row.id, row.window, now, method, machineId);
  const rate = rateFor(vendor, row.id, now, method, machineId);
  const tip = tipFor(projection, rate, row.window, now, props.sessions, props.burns);
  const notice = weeklyNotice(
    { id: row.id, window: row.window ?? null },
    projection,
    now,
    weeklyNoticeSettings(prefs),
  );
  const tick =
    tip === null ? undefined : (
      <Tooltip
        content={
          <span className="limits-tip">
            <strong>{tip.head}</strong>
            <br />
            {tip.body}
            {tip.suggestion !== null && (
              <>
                <br />
                {tip.suggestion}
              </>
            )}
          </span>
        }
      >
        <button
          type="button"
          className="limit-tick-button"
          aria-label={`Projection for ${row.label}`}
        />
      </Tooltip>
    );
  const used = row.window === undefined ? '--' : `${Math.round(row.window.used_pct)}%`;
  return (
    <div className="sheet-window-row">
      <div className="limit-row">
        <div className="limit-row-head">
          <span className="limit-label">{row.label}</span>
          <span className="limit-used" data-warn={projection?.warn || undefined}>
            {usedText(row.window)}
          </span>
        </div>
        <LimitTrack
          label={trackLabel(props.vendorLabel, row.label, row.window)}
          window={row.window}
          projection={tip === null ? null : projection}
          {...(tick === undefined ? {} : { tick })}
        />
        <div className="limit-caption">
          used {used}
          {rate !== null && ` · burning ${Math.round(rate)}%/h`}
        </div>
        {projection !== null && row.window !== undefined && (
          <div className="limit-caption" data-warn={projection.warn || undefined}>
            {projectionCaption(projection, row.window, now)}
          </div>
        )}
        {notice !== null && <div className="limit-notice">{notice}</div>}
      </div>
      {row.window !== undefined && (
        <div className="sheet-window-side">
          <div>{resetCountdown(row.window.resets_at, now)}</div>
          <div className="limit-caption">resets {resetLabel(row.window.resets_at)}</div>
        </div>
      )}
    </div>
  );
}

function drawingCells(rows: readonly DrawingRow[], burns: Readonly<Record<string, BurnRow>>) {
  return rows.map((r) => ({
    key: r.paneId,
    name: r.name,
    burn: formatBurn(burns[r.paneId]),
    cost: r.costUsd === undefined ? '' : money(r.costUsd),
    tokens:
      r.tokens === undefined ? (
        ''
      ) : (
        <TokenSplitPopover
          title={r.title}
          tokens={r.tokens}
          split={r.split}
          {...(r.turns === undefined ? {} : { turns: r.turns })}
          {...(r.costUsd === undefined ? {} : { costUsd: r.costUsd })}
          {...(r.model === undefined ? {} : { model: r.model })}
          {...(r.lastActiveAt === undefined ? {} : { lastActiveAt: r.lastActiveAt })}
        />
      ),
  }));
}

export function LimitsSheet(props: LimitsSheetProps) {
  const { accounts, now, credits, machineId } = props;
  const prefs = usePreferences();
  const panelId = useId();
  const observed = accountVendors(accounts);
  const tabs = limitsProviders(observed, prefs.hiddenProviders, credits, props.providerProfiles);
  const [opening] = useState(() =>
    initialLimitsVendor(tabs, observed, props.catalog, prefs, readLastStartedProvider()),
  );
  const [picked, setPicked] = useState<string | null>(null);
  const models = props.request !== null && tabs.length > 0;
  const ids = [...tabs.map((t) => t.id), ...(models ? [MODELS_TAB] : [])];
  const current =
    picked !== null && ids.includes(picked)
      ? picked
      : opening !== null && ids.includes(opening)
        ? opening
        : (ids[0] ?? null);
  const { listProps, tabProps } = useTabList({ ids, picked: current, onPick: setPicked, panelId });
  const onModels = current === MODELS_TAB;
  const tab = tabs.find((t) => t.id === current) ?? null;
  const profileId = tab === null ? null : creditProfileId(tab.id);
  const credit = profileId === null ? undefined : credits[profileId];
  const vendor = tab !== null && profileId === null ? tab.id : '';
  const logins =
    vendor === ''
      ? null
      : blockLogins(props.fleet, vendor, machineId, props.fleetName, props.fleetMembers ?? []);
  // The own login's freshest reading, as the block draws it.
  const account =
    vendor === ''
      ? null
      : logins?.own != null
        ? asObject(logins.own.account)
        : accountBlock(accounts, vendor);
  const windows = vendor !== '' && drawsWindows(observed, vendor, account);
  const rows = windows ? limitWindows(account, 'sheet') : [];
  const drawing =
    tab === null ? [] : drawingSessions(props.workspaces, vendor, props.machineName, profileId);
  const firstWindow = rows[0]?.id;
  const burns = burnRates(
    burnHistory(machineId),
    drawing.map((d) => d.paneId),
    vendor,
    credit === undefined ? firstWindow : undefined,
  );
  const sessions = drawing.map((d) => ({ paneId: d.paneId, title: d.title }));
  const observedAt = typeof account?.observed_at === 'number' ? account.observed_at : null;
  const source = typeof account?.source === 'string' && account.source !== '' ? account.source : '';
  const hint =
    windows && observedAt !== null
      ? `observed ${observedLabel(observedAt)}${source === '' ? '' : ` · ${source}`}`
      : undefined;
  const profileName = (id: string) => props.providerProfiles.find((p) => p.id === id)?.name ?? null;
  return (
    <DialogShell
      title="Account limits"
      closable
      scrim="base"
      width="wide"
      {...(hint === undefined ? {} : { hint })}
      onScrimPress={props.onClose}
      onCancel={props.onClose}
    >
      <div className="limits-sheet">
        {tabs.length === 0 ? (
          <div className="limits-empty">{NO_PROVIDER_SHOWN}</div>
        ) : (
          <>
            <div className="limits-tabs" {...listProps} aria-label="Providers">
              {tabs.map((t) => (
                <button key={t.id} type="button" className="limits-tab" {...tabProps(t.id)}>
                  <VendorGlyph vendor={t.glyph} decorative />
                  {t.label}
                </button>
              ))}
              {models && (
                <button type="button" className="limits-tab" {...tabProps(MODELS_TAB)}>
                  Models
                </button>
              )}
            </div>
            {onModels && props.request !== null && (
              <div id={panelId} role="tabpanel" aria-label="Models" className="limits-panel">
                <ModelSpeedPanel request={props.request} profiles={props.providerProfiles} />
              </div>
            )}
            {tab !== null && (
              <div id={panelId} role="tabpanel" aria-label={tab.label} className="limits-panel">
                {credit !== undefined && profileId !== null ? (
                  <>
                    <h3 className="limits-section-title">{tab.label}</h3>
                    <CreditCard name={creditName(tab.label)} credit={credit} now={now} />
                    <div className="limit-caption">
                      {creditExplanation(profileName(profileId), credit)}
                    </div>
                  </>
                ) : windows ? (
                  <>
                    {logins?.own != null && (
                      <LoginLine
                        login={logins.own}
                        {...(logins.fleetName !== undefined ? { fleetName: logins.fleetName } : {})}
                      />
                    )}
                    {rows.map((row) => (
                      <SheetWindowRow
                        key={row.id}
                        vendor={vendor}
                        vendorLabel={tab.label}
                        row={row}
                        now={now}
                        machineId={machineId}
                        sessions={sessions}
                        burns={
                          row.id === firstWindow
                            ? burns
                            : burnRates(burnHistory(machineId), [], vendor, row.id)
                        }
                      />
                    ))}
                    <div className="limits-legend">
                      <span>
                        <span className="limits-legend-swatch" />
                        used
                      </span>
                      <span>
                        <span className="limits-legend-swatch" data-kind="projected" />
                        projected at current rate
                      </span>
                      <span>
                        <span className="limits-legend-swatch" data-kind="tick" />
                        where you land at reset
                      </span>
                    </div>
                    {logins !== null && logins.others.length > 0 && (
                      <OtherLogins
                        logins={logins.others}
                        vendorLabel={tab.label}
                        now={now}
                        labels="sheet"
                      />
                    )}
                  </>
                ) : (
                  <div className="limits-empty">{noLimitsYet(vendor)}</div>
                )}
                {vendor !== '' && (
                  <>
                    <CodexCredits vendor={vendor} account={account} />
                    <TodayUsage request={props.request} vendor={vendor} />
                    <WeeklyUsage request={props.request} vendor={vendor} now={now} />
                  </>
                )}
                <DrawingTableShell
                  title={
                    credit !== undefined
                      ? 'Drawing on this credit now'
                      : 'Drawing on this account now'
                  }
                  empty={
                    credit !== undefined
                      ? 'No session is drawing on this credit right now'
                      : 'No session is drawing on this account right now'
                  }
                  rows={drawingCells(drawing, burns)}
                />
                {vendor !== '' && <PeerDrawingTable peers={props.peers} vendor={vendor} />}
              </div>
            )}
          </>
        )}
      </div>
    </DialogShell>
  );
}
