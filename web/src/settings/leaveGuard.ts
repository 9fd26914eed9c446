// What leaving the settings page in view must pass first: a page with unsaved work (the skill
// editor) registers a guard that asks, or refuses while a write is in flight; the navigation,
// the back row and Escape go through it.

/** Answers true when it took over the leave (it asks, or refuses); false lets it go ahead. */
export type LeaveGuard = (proceed: () => void) => boolean;

let current: LeaveGuard | null = null;

/** Registers the page's guard; answers the function that removes it. */
export function setLeaveGuard(guard: LeaveGuard): () => void {
  current = guard;
  return () => {
    if (current === guard) current = null;
  };
}

/** Runs `proceed` unless the page's guard takes the leave over. */
export function guardLeave(proceed: () => void): void {
  if (current === null || !current(proceed)) proceed();
}
