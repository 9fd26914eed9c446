// The settled and snoozed banners: a session the person put out of the inbox says so above its
// chat, with the one action that brings it back. Both are layout work, so they need the
// "workspace" scope; a snoozed pane shows only the snooze banner.

import type { ReactNode } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { Check, MoonGlyph } from '../../ui/kit/glyphs';
import { wakeLabel } from '../../ui/sessionActions/snooze';
import { useNow } from '../../hooks/useNow';
import { Banner, useBannerAction, useBannerRequest } from './Banner';

export const SETTLED_LINE = ': hidden from the inbox until you unsettle it.';

/** Above zero means snoozed. */
export function snoozedAt(pane: Pick<Pane, 'snoozed_until'>): number {
  const at = pane.snoozed_until;
  return typeof at === 'number' && Number.isFinite(at) && at > 0 ? at : 0;
}

export function showsSettled(pane: Pick<Pane, 'settled' | 'snoozed_until'>): boolean {
  return pane.settled === true && snoozedAt(pane) === 0;
}

interface Props {
  pane: Pane;
  request?: ControlRequester | null;
}

/** Both banners bring the session back with the same request; read-only without one. */
function useUnsettle(
  { pane, request }: Props,
  stateKey: string,
  label: string,
): { error: string | null; button: ReactNode } {
  const requester = useBannerRequest(request, 'workspace');
  const action = useBannerAction(requester, stateKey);
  const button =
    requester === null ? undefined : (
      <button
        type="button"
        className="button"
        disabled={action.pending}
        onClick={() => action.run('pane.settle', { pane_id: pane.id, settled: false })}
      >
        {label}
      </button>
    );
  return { error: action.error, button };
}

export function SettledBanner(props: Props) {
  const { error, button } = useUnsettle(props, `settled:${props.pane.id}`, 'Unsettle');
  if (!showsSettled(props.pane)) return null;
  return (
    <Banner
      label="Settled"
      glyph={<Check size={14} />}
      testId="settled-banner"
      error={error}
      actions={button}
    >
      <span>
        <strong>Settled</strong>
        {SETTLED_LINE}
      </span>
    </Banner>
  );
}

export function SnoozeBanner(props: Props) {
  const at = snoozedAt(props.pane);
  // The words name today, tomorrow or a day: a coarse clock keeps them right past midnight.
  const now = useNow(at > 0, undefined, 60_000);
  const { error, button } = useUnsettle(props, `snoozed:${props.pane.id}:${at}`, 'Unsnooze');
  if (at === 0) return null;
  return (
    <Banner
      label="Snoozed"
      glyph={<MoonGlyph size={14} />}
      testId="snooze-banner"
      error={error}
      actions={button}
    >
      <span>Snoozed until {wakeLabel(at, now)}</span>
    </Banner>
  );
}
