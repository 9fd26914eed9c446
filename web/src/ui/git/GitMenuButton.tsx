// A branch chip or a git line as the button that opens the git menu.

import { type ReactNode, useRef } from 'react';
import { useGitActions, type GitActionsSource } from './useGitActions';

export function GitMenuButton(props: {
  source: GitActionsSource;
  className: string;
  title: string;
  children: ReactNode;
  /** Drawn after the button, given the opener of the changes sheet. */
  after?: (openChanges: () => void) => ReactNode;
}) {
  const button = useRef<HTMLButtonElement>(null);
  const git = useGitActions(props.source, button);
  return (
    <>
      <button
        ref={button}
        type="button"
        className={`${props.className} git-menu-button`}
        title={props.title}
        aria-haspopup="menu"
        aria-busy={git.busy || undefined}
        data-busy={git.busy || undefined}
        onClick={(event) => {
          event.stopPropagation();
          git.openMenu();
        }}
      >
        {props.children}
      </button>
      {props.after?.(git.openChanges)}
      {git.overlay}
    </>
  );
}
