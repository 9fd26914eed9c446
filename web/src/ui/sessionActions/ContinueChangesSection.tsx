// What is not committed where the session runs, in the Continue dialog: the counts, the files on
// request, what stays behind, and the choice between pushing a WIP branch first and continuing
// from the remote branch as it is. Paths and branches are another machine's words.

import { useId, useState } from 'react';
import {
  countsLine,
  DETACHED_HEAD,
  hasUncommitted,
  moreFilesLine,
  remoteChoiceLabel,
  remoteLabelTarget,
  shownPaths,
  staysLine,
  wipBranchProblem,
  type ContinueChoice,
  type SourceChanges,
} from '../../sessions/continueChanges';
import '../kit/controls.css';
import './sessionDialogs.css';

export function ContinueChangesSection(props: {
  changes: SourceChanges;
  here: string;
  choice: ContinueChoice;
  onChoice: (choice: ContinueChoice) => void;
  branch: string;
  onBranch: (branch: string) => void;
  disabled: boolean;
}) {
  const { changes, here, choice, disabled } = props;
  const ids = useId();
  const [open, setOpen] = useState(false);
  const uncommitted = hasUncommitted(changes);
  const stays = staysLine(changes, here);
  const more = moreFilesLine(changes);
  const remoteless = remoteLabelTarget(changes) === undefined;
  const problem = choice === 'push' ? wipBranchProblem(props.branch) : null;
  return (
    <section className="continue-changes" aria-label="Uncommitted work">
      {uncommitted && (
        <>
          <p className="continue-changes-title">Not committed on {here}</p>
          <p className="continue-changes-counts">
            {countsLine(changes)}
            <button
              type="button"
              className="button continue-changes-toggle"
              aria-expanded={open}
              onClick={() => setOpen(!open)}
            >
              {open ? 'Hide files' : 'Show files'}
            </button>
          </p>
          {open && (
            <>
              <ul className="continue-changes-files">
                {shownPaths(changes).map((path, i) => (
                  <li key={i}>{path}</li>
                ))}
              </ul>
              {more !== null && <p className="start-help">{more}</p>}
            </>
          )}
        </>
      )}
      {stays !== null && <p className="start-help">{stays}</p>}
      {uncommitted && (
        <fieldset className="continue-changes-choice" disabled={disabled}>
          <legend className="dialog-field-label">What to do with it</legend>
          <label className="continue-changes-option">
            <input
              type="radio"
              name={`${ids}-choice`}
              checked={choice === 'push'}
              onChange={() => props.onChoice('push')}
            />
            Push a WIP branch first
          </label>
          {choice === 'push' && (
            <div className="dialog-field continue-changes-branch">
              <label className="dialog-field-label" htmlFor={`${ids}-branch`}>
                WIP branch
              </label>
              <input
                id={`${ids}-branch`}
                className="field dialog-input"
                value={props.branch}
                spellCheck={false}
                autoComplete="off"
                aria-invalid={problem !== null || undefined}
                aria-describedby={problem !== null ? `${ids}-problem` : undefined}
                onChange={(event) => props.onBranch(event.target.value)}
              />
              {problem !== null && (
                <p id={`${ids}-problem`} className="dialog-field-error">
                  {problem}
                </p>
              )}
            </div>
          )}
          <label className="continue-changes-option" data-disabled={remoteless || undefined}>
            <input
              type="radio"
              name={`${ids}-choice`}
              checked={choice === 'remote'}
              disabled={remoteless}
              aria-describedby={remoteless ? `${ids}-detached` : undefined}
              onChange={() => props.onChoice('remote')}
            />
            {remoteChoiceLabel(changes)}
          </label>
          {remoteless && (
            <p id={`${ids}-detached`} className="start-help">
              {DETACHED_HEAD}
            </p>
          )}
        </fieldset>
      )}
    </section>
  );
}
