import '@fontsource-variable/inter';
import '@fontsource-variable/jetbrains-mono';
import './theme/base.css';
import './ui/chromeBridge/register';
import './ui/ssh/register';
import './ui/keepass/register';
import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { App } from './App';
import { installPeekHarness } from './dev/peekHarness';
import { installGlobalDiagnostics, restoreDiagnostics } from './core/diagnostics';
import { applyAppearance, readAppearance } from './theme/appearance';
import { AppErrorBoundary } from './app/AppErrorBoundary';
import { installNativeInsets } from './phone/insets';
import { syncDeveloperToolsEnabled } from './platform/devtools';
import { preferences, subscribePreferences } from './settings/preferences';

// The stored appearance is applied before the first paint, so a restart never flashes defaults;
// then diagnostics, so a failure while the app starts is recorded by the app itself.
applyAppearance(readAppearance(), document.documentElement);
// On the Android host the system bars' sizes are on the page before the first render.
installNativeInsets(document.documentElement);
restoreDiagnostics();
installGlobalDiagnostics(window);
// The web view's own F12 and the shell's gate follow the developer-tools preference; the app is
// drawn only once the first sync has settled, so the gate is in step before anything can use it.
let devtoolsEnabled = preferences().developerTools;
subscribePreferences((p) => {
  if (p.developerTools === devtoolsEnabled) return;
  devtoolsEnabled = p.developerTools;
  void syncDeveloperToolsEnabled(devtoolsEnabled);
});
const devtoolsSynced = syncDeveloperToolsEnabled(devtoolsEnabled);

const LIVE_APP = Symbol.for('tarvo.app');
const root = document.getElementById('root');
if (root === null) throw new Error('missing #root');
if (window.location.hash === '#dev/terminal') {
  // A development page: one terminal pane against an in-page pane stream.
  void import('./dev/terminalHarness').then((m) => m.mountTerminalHarness(root));
} else if (window.location.hash === '#dev/peek') {
  // A development hook: the peeks, driven by browser tests; it draws nothing. Part of the main
  // bundle: a chunk of its own would split the modules it shares with the page into one more.
  installPeekHarness();
} else {
  await devtoolsSynced;
  // One app per document: when the entry is evaluated again in the same document, the earlier
  // instance is taken down first, so two clients of this device never run side by side (each
  // would dial every machine and sync the same preferences).
  const live = window as { [LIVE_APP]?: Root };
  live[LIVE_APP]?.unmount();
  const app = createRoot(root);
  live[LIVE_APP] = app;
  app.render(
    <StrictMode>
      <AppErrorBoundary content={<App />} />
    </StrictMode>,
  );
}
