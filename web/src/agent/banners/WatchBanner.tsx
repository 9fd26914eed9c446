// The babysit banner of an agent session (the Babysit drawer): what the session waits for through its
// watch and since when, the watch in one line with its countdown, what needs a hand, and the
// watch's controls (details, resume, pause or resume, stop or clear). It reads only the pane's
// watch; every action is one request on the pane's machine, and a refusal stays in the banner.

import { useMemo, useState } from 'react';
import type { BabysitApi } from '../../babysit/babysitting';
import { sessionWait, waitLine, waitSince } from '../../babysit/sessionTarget';
import { useSessionTargetTitle } from '../../babysit/sessionTitle';
import {
  readWatch,
  usageResetsAt,
  watchControl,
  watchCountsDown,
  watchHold,
  watchTargetLabel,
  watchView,
  type BabysitLimits,
  type PaneWatch,
} from '../../babysit/watch';
import { useWatchNow } from '../../babysit/watchClock';
import {
  canResumeStopped,
  cardCoverageNote,
  manualResume,
  manualResumeDetail,
  namesTarget,
  quietLine,
  retryLine,
  stoppedPendingLine,
  watchRetries,
} from '../../babysit/watchDetails';
import { WatchInspector } from '../../babysit/WatchInspector';
import { WatchGlyph } from '../../babysit/WatchPill';
import { WatchSessionLine } from '../../babysit/WatchTargets';
import {
  rateHoldLine,
  stopConsequence,
  watchBannerLine,
  watchBannerNext,
  watchTargetProblems,
} from '../../babysit/watchWords';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane, Tab } from '../../core/types/machineState';
import { usePaneFocus } from '../../sessions/paneFocus';
import { usePaneMachine } from '../../hooks/useMachines';
import { ConfirmDialog } from '../../ui/kit/DialogShell';
import { Banner, useBannerAction, useBannerRequest } from './Banner';

/** The watch of a driven agent pane, when it carries one this client can read. */
export function paneWatch(pane: Pane): PaneWatch | undefined {
  if (pane.kind !== 'agent' || pane.agent === undefined || pane.agent.observed === true)
    return undefined;
  return readWatch(pane.watch);
}

export function WatchBanner(props: {
  pane: Pane;
  sessionName: string;
  request?: ControlRequester | null;
  /** The machine's `settings.babysit`. */
  limits?: BabysitLimits;
  machineName?: string;
}) {
  const watch = paneWatch(props.pane);
  if (watch === undefined) return null;
  // Keyed on the watch, so a replaced one never inherits an open confirm or an error.
  return <WatchBannerBody key={watch.id} {...props} watch={watch} />;
}

function WatchBannerBody({
  pane,
  sessionName,
  request,
  limits = {},
  machineName,
  watch,
}: Parameters<typeof WatchBanner>[0] & { watch: PaneWatch }) {
  const requester = useBannerRequest(request, 'agent');
  const action = useBannerAction(requester, `watch:${watch.id}:${watch.status}`);
  const [inspecting, setInspecting] = useState<HTMLElement | null>(null);
  const [stopping, setStopping] = useState(false);
  const [noted, setNoted] = useState<string | null>(null);
  const fine = watchCountsDown(watch) || watchRetries(watch).length > 0;
  const coarse = useWatchNow();
  const ticking = useWatchNow(true, fine);
  const now = fine ? Math.max(coarse, ticking) : coarse;
  const focus = usePaneFocus();
  const machineId = usePaneMachine() ?? '';
  const title = useSessionTargetTitle(watch, machineId, undefined, focus);
  const tab: Tab = useMemo(
    () => ({ id: pane.id, name: sessionName, panes: [pane] }),
    [pane, sessionName],
  );
  const api: BabysitApi | null = useMemo(
    () =>
      requester === null
        ? null
        : {
            request: (type, params) => requester(type, params),
            noteError: (message) => setNoted(message),
            limits,
            machineName: machineName ?? '',
          },
    [requester, limits, machineName],
  );

  const hold = watchHold(watch, pane);
  const view = watchView(watch, { now, hold, limits });
  const resetsAt = usageResetsAt(pane);
  const line = watchBannerLine(watch, view, hold, now, resetsAt, title);
  const wait = view.manual === true || view.stale ? undefined : sessionWait(watch, hold, title);
  const retries = watchRetries(watch);
  const named = namesTarget(watch);
  const next = watchBannerNext(watch, now);
  // A retry line already counts down to that time.
  const nextAt = retries.length > 0 ? null : next;
  const manual = manualResume(watch);
  const completed = watch.status === 'completed';
  const control = watchControl(watch);
  const target = watchTargetLabel(watch, title);
  const rateLine = rateHoldLine(watch, now);
  const coverage = cardCoverageNote(watch, pane);

  const actions =
    requester === null ? undefined : (
      <>
        <button
          type="button"
          className="button"
          aria-label="Open babysit details"
          aria-expanded={inspecting !== null}
          onClick={(event) => {
            const button = event.currentTarget;
            setInspecting((open) => (open === null ? button : null));
          }}
        >
          Details
        </button>
        {!completed && canResumeStopped(manual) && (
          <button
            type="button"
            className="button"
            disabled={action.pending}
            onClick={() => action.run('pane.restart', { pane_id: pane.id })}
          >
            Resume session
          </button>
        )}
        {!completed && control !== undefined && (
          <button
            type="button"
            className="button"
            aria-label={control.name}
            disabled={action.pending}
            onClick={() => action.run(control.request, { pane_id: pane.id })}
          >
            {control.label}
          </button>
        )}
        {completed ? (
          <button
            type="button"
            className="button"
            disabled={action.pending}
            onClick={() => action.run('pane.watch.stop', { pane_id: pane.id })}
          >
            Clear
          </button>
        ) : (
          <button
            type="button"
            className="button button-danger"
            aria-label="Stop babysitting"
            disabled={action.pending}
            onClick={() => setStopping(true)}
          >
            Stop
          </button>
        )}
      </>
    );

  return (
    <Banner
      label="Babysitting"
      glyph={<WatchGlyph glyph={view.glyph} size={14} />}
      tone={view.tone === 'attention' ? 'danger' : 'plain'}
      testId="watch-banner"
      error={action.error ?? noted}
      actions={actions}
    >
      <div role="status" className="watch-banner-status">
        {wait !== undefined && (
          <span className="session-banner-line">
            <span aria-hidden="true">{waitLine(wait, now)}</span>
            <span className="spoken-only">{waitSince(wait, now)}</span>
          </span>
        )}
        <span className="session-banner-line">{line}</span>
        {nextAt !== undefined && nextAt !== null && (
          <span className="session-banner-line watch-banner-next" aria-hidden="true">
            {nextAt}
          </span>
        )}
        {quietLine(watch, now) !== undefined && (
          <span className="session-banner-line">{quietLine(watch, now)}</span>
        )}
        <WatchSessionLine
          watch={watch}
          title={title}
          focus={focus}
          className="session-banner-line"
        />
      </div>
      {view.manual === true && manual !== undefined && (
        <p className="session-banner-line">{manualResumeDetail(manual)}</p>
      )}
      {canResumeStopped(manual) && watch.pending > 0 && (
        <p className="session-banner-line">{stoppedPendingLine(watch.pending)}</p>
      )}
      {rateLine !== undefined && <p className="session-banner-line">{rateLine}</p>}
      {coverage !== undefined && <p className="session-banner-line">{coverage}</p>}
      {!completed &&
        watchTargetProblems(watch).map((problem) => (
          <p key={problem} className="session-banner-line watch-problem">
            {problem}
          </p>
        ))}
      {retries.map((retry) => {
        const words = retryLine(retry, now, named);
        return (
          <p key={`${retry.channel ?? 'watch'}:${retry.at}`} className="session-banner-line">
            <span aria-hidden="true">{words.seen}</span>
            <span className="spoken-only">{words.spoken}</span>
          </p>
        );
      })}
      {inspecting !== null && api !== null && (
        <WatchInspector
          tab={tab}
          machineId={machineId}
          anchor={inspecting}
          api={api}
          focus={focus}
          onClose={() => setInspecting(null)}
        />
      )}
      {stopping && (
        <ConfirmDialog
          title={`Stop babysitting ${target}?`}
          body={stopConsequence(watch)}
          confirmLabel="Stop babysitting"
          onCancel={() => setStopping(false)}
          onConfirm={() => {
            setStopping(false);
            action.run('pane.watch.stop', { pane_id: pane.id });
          }}
        />
      )}
    </Banner>
  );
}
