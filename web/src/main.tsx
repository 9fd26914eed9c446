import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { installGlobalDiagnostics, restoreDiagnostics } from './core/diagnostics';

// Diagnostics first, so a failure while the app starts is recorded by the app itself.
restoreDiagnostics();
installGlobalDiagnostics(window);

const root = document.getElementById('root');
if (root && window.location.hash === '#dev/terminal') {
  // A development page: one terminal pane against an in-page pane stream.
  void import('./dev/terminalHarness').then((m) => m.mountTerminalHarness(root));
} else if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
