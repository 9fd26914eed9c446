// The babysit inspector: a popover that says a session's watch in words (its targets, the
// followed session, the status line, each reader problem and the rows of facts) and offers the
// one or two controls the watch allows. Every request names only the driven pane; the answer is
// not read, since the tree the daemon pushes carries the new state. Stopping asks inline first.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Tab } from '../core/types/machineState';
import type { PaneFocusApi } from '../sessions/paneFocus';
import { AnchoredPopover } from '../ui/kit/AnchoredPopover';
import { PauseGlyph, PlayGlyph, RestartGlyph } from '../ui/kit/glyphs';
import { pointAnchor, type PopoverAnchor } from '../ui/kit/placement';
import { tabName, type BabysitApi, type InspectAnchor } from './babysitting';
import { useSessionTargetTitle } from './sessionTitle';
import {
  hasPolledTarget,
  livePolledTargets,
  sessionWatch,
  targetKind,
  targetNoun,
  usageResetsAt,
  watchControl,
  watchCountsDown,
  watchHold,
  watchTargetLabel,
  watchView,
  type WatchRequestType,
} from './watch';
import { useWatchNow } from './watchClock';
import { useOneRequest, WatchConfirm } from './WatchConfirm';
import { canResumeStopped, manualResume } from './watchDetails';
import { WatchFacts } from './WatchFacts';
import { WatchGlyph } from './WatchPill';
import { WatchSessionLine, WatchTargets } from './WatchTargets';
import { stopConsequence, watchFacts, watchStatusLine, watchTargetProblems } from './watchWords';
import './babysit.css';

export function anchorOf(anchor: InspectAnchor): PopoverAnchor {
  return anchor instanceof HTMLElement ? anchor : pointAnchor(anchor);
}

export function WatchInspector({
  tab,
  machineId,
  anchor,
  api,
  focus,
  onClose,
}: {
  tab: Tab;
  machineId: string;
  anchor: InspectAnchor;
  api: BabysitApi;
  /** The pane focus of the session's own machine. */
  focus: PaneFocusApi | null;
  onClose: () => void;
}) {
  const found = sessionWatch(tab);
  const watch = found?.watch;
  const fine = watch !== undefined && watchCountsDown(watch);
  const coarseNow = useWatchNow(false, watch !== undefined);
  const fineNow = useWatchNow(true, fine);
  const now = fine ? Math.max(fineNow, coarseNow) : coarseNow;
  const title = useSessionTargetTitle(watch, machineId, undefined, focus);
  const [confirming, setConfirming] = useState(false);
  const { inFlight, run, busyProps } = useOneRequest((text) => api.noteError(text));
  const body = useRef<HTMLDivElement>(null);
  const popoverAnchor = useMemo(() => anchorOf(anchor), [anchor]);
  const status = watch?.status;
  const wasConfirming = useRef(false);

  useEffect(() => {
    if (watch === undefined) onClose();
  }, [watch, onClose]);

  // Focus follows the content: the first action, else the body so Escape still reaches it.
  useLayoutEffect(() => {
    const root = body.current;
    if (root === null) return;
    if (confirming) {
      root.querySelector<HTMLElement>('[data-confirm-back]')?.focus();
    } else if (wasConfirming.current) {
      root.querySelector<HTMLElement>('[data-stop]')?.focus();
    } else {
      // Stop… is always there; a watch with nothing else to do focuses the body.
      const first = root.querySelector<HTMLElement>('.watch-actions button:not([data-stop])');
      (first ?? root).focus();
    }
    wasConfirming.current = confirming;
  }, [confirming, status]);

  if (found === undefined || watch === undefined) return null;
  const { pane } = found;
  const hold = watchHold(watch, pane);
  const view = watchView(watch, { now, hold, limits: api.limits });
  const line = watchStatusLine(watch, {
    now,
    hold,
    busy: pane.agent?.turn !== 'idle',
    machine: api.machineName !== '' ? api.machineName : undefined,
    stale: view.stale,
    resetsAt: usageResetsAt(pane),
  });
  const completed = watch.status === 'completed';
  const name = tabName(tab);
  const target = watchTargetLabel(watch, title);
  const noun = hasPolledTarget(watch)
    ? targetNoun(targetKind(livePolledTargets(watch)))
    : watch.session !== undefined
      ? 'a session'
      : targetNoun(targetKind(watch));

  const send = (type: WatchRequestType, failure: string, after?: () => void) =>
    run(() => api.request(type, { pane_id: pane.id }), failure, after);

  const control = watchControl(watch);
  let actions;
  if (completed) {
    actions = (
      <button
        type="button"
        className="button"
        {...busyProps}
        onClick={() => send('pane.watch.stop', `Could not clear the watch on ${name}`, onClose)}
      >
        Clear
      </button>
    );
  } else {
    actions = (
      <>
        {canResumeStopped(manualResume(watch)) && (
          <button
            type="button"
            className="button"
            {...busyProps}
            onClick={() => send('pane.restart', `Could not resume the session in ${name}`)}
          >
            <RestartGlyph size={14} />
            Resume session
          </button>
        )}
        {control !== undefined && control.request === 'pane.watch.resume' && (
          <button
            type="button"
            className="button"
            aria-label={control.name}
            {...busyProps}
            onClick={() => send(control.request, `Could not resume babysitting ${name}`)}
          >
            {watch.status === 'attention' ? <RestartGlyph size={14} /> : <PlayGlyph size={14} />}
            {control.label}
          </button>
        )}
        {control !== undefined && control.request === 'pane.watch.pause' && (
          <button
            type="button"
            className="button"
            aria-label={control.name}
            {...busyProps}
            onClick={() => send(control.request, `Could not pause babysitting ${name}`)}
          >
            <PauseGlyph size={14} />
            {control.label}
          </button>
        )}
        <button
          type="button"
          className="button button-danger"
          data-stop
          {...busyProps}
          onClick={() => {
            if (!inFlight.current) setConfirming(true);
          }}
        >
          Stop…
        </button>
      </>
    );
  }

  return (
    <AnchoredPopover
      anchor={popoverAnchor}
      open
      onClose={onClose}
      role="dialog"
      label="Babysit details"
      className="watch-inspector"
    >
      <div ref={body} className="watch-inspector-body" tabIndex={-1} data-testid="watch-inspector">
        <header className="watch-head" data-tone={view.tone}>
          <WatchGlyph glyph={view.glyph} size={14} />
          <span>{`${completed ? 'Babysat' : 'Babysitting'} ${noun}`}</span>
        </header>
        <WatchTargets watch={watch} />
        <WatchSessionLine watch={watch} title={title} focus={focus} />
        {confirming ? (
          <WatchConfirm
            label={`Stop babysitting ${target}`}
            question={`Stop babysitting ${target}? ${stopConsequence(watch)}`}
            action="Stop babysitting"
            busyProps={busyProps}
            onConfirm={() =>
              send('pane.watch.stop', `Could not stop babysitting ${name}`, () => {
                setConfirming(false);
                onClose();
              })
            }
            onBack={() => setConfirming(false)}
          />
        ) : (
          <>
            <p className="watch-status" data-tone={line.tone}>
              {line.text}
            </p>
            {!completed &&
              watchTargetProblems(watch).map((problem) => (
                <p key={problem} className="watch-problem">
                  {problem}
                </p>
              ))}
            <hr className="watch-separator" />
            <WatchFacts
              facts={watchFacts(watch, { now, stale: view.stale, hold, sessionTitle: title })}
            />
            <div className="watch-actions">{actions}</div>
          </>
        )}
      </div>
    </AnchoredPopover>
  );
}
