// The entry of the two development pages: the theme as the app applies it, the dialog stack and
// menus, then the page the document names. No socket is opened.

import '@fontsource-variable/inter';
import '@fontsource-variable/jetbrains-mono';
import '../../theme/base.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { applyAppearance, readAppearance } from '../../theme/appearance';
import { ContextMenuHost } from '../../ui/kit/ContextMenu';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { MockPage } from './MockPage';
import { QuietChatPage } from './QuietChatPage';

applyAppearance(readAppearance(), document.documentElement);
const root = document.getElementById('root');
if (root === null) throw new Error('missing #root');
const page = document.documentElement.dataset.devPage;
createRoot(root).render(
  <StrictMode>
    <DialogStackProvider>
      <ContextMenuHost inspect={false}>
        {page === 'quiet-chat' ? <QuietChatPage /> : <MockPage />}
      </ContextMenuHost>
    </DialogStackProvider>
  </StrictMode>,
);
