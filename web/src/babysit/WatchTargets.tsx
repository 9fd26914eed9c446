// What a watch follows, as the inspector leads with it: the pull request and the card as links
// where their addresses check, the CI target with its runs, and the sentence of a followed
// session whose name brings that session forward.

import type { PaneFocusApi } from '../sessions/paneFocus';
import { ExternalLink } from '../ui/kit/ExternalLink';
import { sessionLineTail, sessionTargetParts } from './sessionTarget';
import { prLabel, sessionEnded, watchCardHref, type PaneWatch } from './watch';
import { ciLabel, ciRunHref, ciRunWord, ciStateWords } from './watchDetails';

export function WatchTargets({ watch }: { watch: PaneWatch }) {
  const { pr, card, ci } = watch;
  if (!pr && !card && !ci) return null;
  const cardHref = card === undefined ? undefined : watchCardHref(card);
  return (
    <ul className="watch-targets" aria-label="Watched">
      {pr && (
        <li>
          <ExternalLink href={pr.url} title={pr.url} className="watch-link">
            {prLabel(pr.url)}
          </ExternalLink>
        </li>
      )}
      {card && (
        <li>
          {cardHref === undefined ? (
            `Card ${card.ref}`
          ) : (
            <ExternalLink
              href={cardHref}
              title="Open this card in Quillet"
              label={`Card ${card.ref}, open it in Quillet`}
              className="watch-link"
            >
              {`Card ${card.ref}`}
            </ExternalLink>
          )}
        </li>
      )}
      {ci && (
        <li>
          <span title={ci.commit}>{`${ciLabel(ci)}: ${ciStateWords(ci)}`}</span>
          {(ci.runs ?? []).length > 0 && (
            <ul className="watch-runs">
              {(ci.runs ?? []).map((run) => {
                const name = run.workflow ?? `Run ${run.id}`;
                const href = ciRunHref(run.url);
                return (
                  <li key={run.id}>
                    {href === undefined ? (
                      name
                    ) : (
                      <ExternalLink href={href} className="watch-link">
                        {name}
                      </ExternalLink>
                    )}
                    {`: ${ciRunWord(run)}`}
                  </li>
                );
              })}
            </ul>
          )}
        </li>
      )}
    </ul>
  );
}

/** The followed session's sentence and what follows it; its name opens it when the tree has it. */
export function WatchSessionLine({
  watch,
  title,
  className,
  focus,
}: {
  watch: PaneWatch;
  title: string | undefined;
  className?: string;
  focus: PaneFocusApi | null;
}) {
  const session = watch.session;
  if (session === undefined) return null;
  const parts = sessionTargetParts(session, sessionEnded(watch), title);
  const tail = sessionLineTail(watch);
  const held = focus !== null && title !== undefined && focus.find(session.pane) !== null;
  return (
    <p className={['watch-session-line', className].filter(Boolean).join(' ')}>
      {parts.before}
      {held ? (
        <button
          type="button"
          className="watch-session-link"
          title={`Open ${parts.name}`}
          onClick={() => focus.focus(session.pane)}
        >
          {parts.name}
        </button>
      ) : (
        parts.name
      )}
      {parts.after}
      {tail !== undefined && ` ${tail}`}
    </p>
  );
}
