// The tag of every test that drives the real shell (build/shell/tarvo through WebKitWebDriver):
// `test.describe('…', { tag: '@shell' }, …)`. The configuration runs those in a project of their
// own with fewer workers, and startShell refuses to start outside it.
export const REAL_SHELL = '@shell';
export const REAL_SHELL_TAG = /@shell\b/;
