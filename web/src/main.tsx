import '@fontsource-variable/inter';
import '@fontsource-variable/jetbrains-mono';
import './theme/base.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { applyAppearance, readAppearance } from './theme/appearance';
import { ToastHost, ToastProvider } from './ui/toast';
import { AppErrorBoundary } from './ui/AppErrorBoundary';
import { DialogStackProvider } from './ui/dialogStack';
import { ContextMenuHost } from './ui/ContextMenu';

// The stored appearance is applied before the first paint, so a restart never flashes defaults.
applyAppearance(readAppearance(), document.documentElement);

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppErrorBoundary
        content={
          <DialogStackProvider>
            <ToastProvider>
              <ContextMenuHost>
                <App />
              </ContextMenuHost>
              <ToastHost />
            </ToastProvider>
          </DialogStackProvider>
        }
      />
    </StrictMode>,
  );
}
