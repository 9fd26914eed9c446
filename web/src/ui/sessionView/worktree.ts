// The pane-level worktree readers live with the git models; this keeps the views' import path.
export * from '../../git/worktree';
