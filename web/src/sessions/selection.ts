// The session on screen and the pane asked for in it, as the alert watcher and the toast landing
// read them. The one selection itself lives in the shell (`useShellSelection`).

import type { SessionRef } from '../core/types/machineState';

export interface Selection {
  session: SessionRef;
  paneId: string | null;
}
