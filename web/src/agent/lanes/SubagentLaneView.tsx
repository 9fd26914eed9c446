// One subagent's lane read on its own, in place of the feed: its figures, every step it ran,
// its report, and a way back. Escape anywhere closes it too.

import { useEffect } from 'react';
import type { SubagentInfo } from '../feedState';
import { localDate } from '../timeLabels';
import { laneOutcome, toolCallCount, toolCallLabel } from '../work';
import { LaneMark, LaneStepLog, laneFigures } from './SubagentLanes';

export function SubagentLaneView({
  subagent,
  now,
  onBack,
}: {
  subagent: SubagentInfo;
  now: number;
  onBack: () => void;
}) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if ((event.target as HTMLElement | null)?.closest?.('[role="dialog"]')) return;
      onBack();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onBack]);
  const outcome = laneOutcome(subagent.status);
  const calls = toolCallCount(subagent);
  return (
    <section
      className="lane-view"
      aria-label={`Subagent: ${subagent.description}`}
      data-testid="lane-view"
    >
      <div className="lane-view-head">
        <button type="button" className="button" onClick={onBack} autoFocus>
          Back to the session
        </button>
        <span className="lane-view-type">{subagent.agentType}</span>
        <span className="lane-view-name">{subagent.description}</span>
        {outcome !== 'finished' && <LaneMark outcome={outcome} />}
        <span className="work-facts">
          {[calls !== undefined ? toolCallLabel(calls) : undefined, laneFigures(subagent, now)]
            .filter(Boolean)
            .join(' · ')}
        </span>
      </div>
      {subagent.steps.length === 0 ? (
        <p className="work-hint">This subagent has not run a tool yet.</p>
      ) : (
        <LaneStepLog steps={subagent.steps} today={localDate(now)} whole />
      )}
      {subagent.summary !== undefined && subagent.summary !== '' && (
        <div className="lane-view-report">
          <span className="sub-strip-lead">Report to parent</span>
          <p>{subagent.summary}</p>
        </div>
      )}
      <p className="work-hint lane-view-foot">Subagents take no input.</p>
    </section>
  );
}
