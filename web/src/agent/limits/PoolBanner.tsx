// The usage-limit banner of a Claude session the daemon drives: which pool ran out, and "Continue
// on…" with the pools and vendors the session can go on with. Every pick is confirmed first; a
// pool restarts this session, another vendor starts a new one from the handoff. While it can act
// it lends its picker to the session menu.

import { useEffect, useRef, useState } from 'react';
import { refusalText } from '../../core/controlError';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { usePaneMachine } from '../../hooks/useMachines';
import { useNow } from '../../hooks/useNow';
import { useHasScope } from '../../hooks/scopes';
import { continueFromHandoff } from '../../handoff/handoff';
import { viewerZone } from '../../schedules/schedule';
import { ConfirmDialog } from '../../ui/kit/DialogShell';
import { useLiveMenu, type ContextMenuItem } from '../../ui/kit/ContextMenu';
import { Clock } from '../../ui/kit/glyphs';
import { VendorGlyph } from '../../ui/marks/marks';
import { Banner, useBannerRequest } from '../banners/Banner';
import type { Catalog } from '../catalog';
import type { ProviderProfile } from '../start/startHelpers';
import { registerAccountPicker } from './accountPicker';
import {
  PROFILE_UNAVAILABLE_LINE,
  otherVendorTargets,
  poolConfirmBody,
  poolOutLine,
  poolTargets,
  vendorConfirmBody,
  type PoolTarget,
  type VendorTarget,
} from './pool';

export const PICKER_LABEL = 'Continue on another profile';

type Pick = { kind: 'pool'; target: PoolTarget } | { kind: 'vendor'; target: VendorTarget };

export interface PoolBannerProps {
  pane: Pane;
  providerProfiles: readonly ProviderProfile[];
  /** A restart is already on its way. */
  disabled?: boolean;
  /** Restarts on that pool; called only after the confirmation. */
  onContinue: (profileId: string) => void;
  request?: ControlRequester | null;
  catalog?: Catalog | null;
  /** The session claims "continue_other_vendor". */
  canContinueOnOtherVendor?: boolean;
  /** Opens the new session of a continue on another vendor. */
  onOpenSession?: (tabId: string, paneId: string) => void;
  profileUnavailable?: boolean;
  /** The CLI is live, so continuing is a forced restart. */
  running?: boolean;
  now?: number;
}

export function PoolBanner(props: PoolBannerProps) {
  const { pane, providerProfiles, disabled = false } = props;
  const machineId = usePaneMachine() ?? '';
  const scoped = useHasScope('agent');
  const requester = useBannerRequest(props.request, 'agent');
  const [pick, setPick] = useState<Pick | null>(null);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const now = useNow(true, props.now, 30_000);

  const pools = poolTargets(pane, providerProfiles);
  const vendors =
    props.canContinueOnOtherVendor === true && requester !== null
      ? otherVendorTargets(pane, providerProfiles, props.catalog)
      : [];
  const canAct = scoped && pools.length + vendors.length > 0;
  const items: ContextMenuItem[] = [
    ...pools.map((target) => ({
      label: target.label,
      onSelect: () => setPick({ kind: 'pool', target }),
    })),
    ...(pools.length > 0 && vendors.length > 0 ? [{ label: '', separator: true }] : []),
    ...vendors.map((target) => ({
      label: `Continue on ${target.label}`,
      icon: <VendorGlyph vendor={target.vendor} decorative />,
      onSelect: () => setPick({ kind: 'vendor', target }),
    })),
  ];
  const openMenu = useLiveMenu(items);
  const busy = disabled || sending;
  const latest = useRef({ openMenu, busy });
  useEffect(() => {
    latest.current = { openMenu, busy };
  });
  useEffect(() => {
    if (!canAct) return;
    return registerAccountPicker(machineId, pane.id, (at) => {
      if (!latest.current.busy) latest.current.openMenu({ at, label: PICKER_LABEL });
    });
  }, [canAct, machineId, pane.id]);

  const line =
    poolOutLine(pane, now, viewerZone()) ??
    (props.profileUnavailable === true ? PROFILE_UNAVAILABLE_LINE : undefined);

  const confirm = () => {
    if (pick === null) return;
    setPick(null);
    if (pick.kind === 'pool') {
      setError(null);
      props.onContinue(pick.target.id);
      return;
    }
    if (requester === null || sending) return;
    setSending(true);
    setError(null);
    const { vendor, profileId } = pick.target;
    continueFromHandoff(
      pane.id,
      undefined,
      requester,
      profileId !== undefined ? { vendor, profileId } : { vendor },
    ).then(
      (made) => {
        setSending(false);
        props.onOpenSession?.(made.tabId, made.paneId);
      },
      (reason: unknown) => {
        setSending(false);
        setError(refusalText(reason));
      },
    );
  };

  const confirmation =
    pick === null ? null : (
      <ConfirmDialog
        title={`Continue on ${pick.target.label}?`}
        body={
          pick.kind === 'pool'
            ? poolConfirmBody(pane, pick.target, props.running === true)
            : vendorConfirmBody(pick.target)
        }
        confirmLabel="Continue"
        confirmTone="primary"
        onCancel={() => setPick(null)}
        onConfirm={confirm}
      />
    );
  // With nothing to say the banner is not drawn; a pick made from the session menu still asks.
  if (line === undefined && error === null) return confirmation;

  return (
    <Banner
      label="Usage limit"
      glyph={<Clock size={14} />}
      testId="pool-banner"
      error={error}
      actions={
        canAct ? (
          <button
            type="button"
            className="button"
            aria-haspopup="menu"
            disabled={busy}
            onClick={(event) => {
              const box = event.currentTarget.getBoundingClientRect();
              openMenu({ at: { x: box.left, y: box.bottom }, label: PICKER_LABEL });
            }}
          >
            Continue on…
          </button>
        ) : undefined
      }
    >
      {line !== undefined && <span>{line}</span>}
      {confirmation}
    </Banner>
  );
}
