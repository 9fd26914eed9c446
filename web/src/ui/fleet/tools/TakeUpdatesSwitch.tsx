// "Take new versions without asking" of one machine: toggling sends "fleet.capability.updates"
// {take}; the sent value shows until the machine's tree reports a value, and a refusal puts the
// reported value back with the daemon's message. Without a request path it is disabled.

import { useEffect, useId, useRef, useState } from 'react';
import { takeUpdatesExplainer } from '../../../fleet/capReviewWords';
import { Switch } from '../../kit/controls';

export function TakeUpdatesSwitch(props: {
  /** The tree's `fleet_capability_updates.take`; undefined while not reported. */
  reported: boolean | undefined;
  send: ((take: boolean) => Promise<unknown>) | undefined;
  /** In the review the explainer names the machine. */
  machine?: string;
}) {
  const explainer = useId();
  // What was sent, against the value reported then: a newer report replaces it.
  const [sent, setSent] = useState<{ take: boolean; against: boolean | undefined } | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const pending = sent !== null && sent.against === props.reported ? sent.take : undefined;
  // A machine that has not said takes new versions, as a daemon does from the start.
  const shown = pending ?? props.reported ?? true;
  const send = props.send;
  return (
    <div className="cap-review-take">
      <Switch
        label="Take new versions without asking"
        checked={shown}
        disabled={send === undefined}
        describedBy={explainer}
        onChange={(take) => {
          if (send === undefined) return;
          setSent({ take, against: props.reported });
          setProblem(null);
          send(take).catch((error: unknown) => {
            if (!alive.current) return;
            setSent(null);
            setProblem(error instanceof Error ? error.message : String(error));
          });
        }}
      />
      <p className="fleet-tool-line" id={explainer}>
        {takeUpdatesExplainer(props.machine)}
      </p>
      {problem !== null && (
        <p className="fleet-tool-state fleet-tool-warn" role="alert">
          {problem}
        </p>
      )}
    </div>
  );
}
