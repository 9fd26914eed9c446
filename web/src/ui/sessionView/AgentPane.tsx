// The agent pane: one agent session's conversation, read from its agent stream.

import type { Pane } from '../../core/types/machineState';

export interface AgentPaneProps {
  pane: Pane;
  /** The pane stream base URL of the pane's machine; null while that machine is not reachable. */
  wsBase: string | null;
  machineId?: string;
  /** A count that only grows; a rise after mounting asks the pane to restart. */
  restartRequest: number;
  onRestart: (paneId: string) => Promise<unknown>;
  /** The machine dropped: the pane shows what it had and sends nothing. */
  offline: boolean;
  focused: boolean;
  /** The session title: the pane's title, or the tab's name when that is empty. */
  title: string;
}

export function AgentPane({ pane, title }: AgentPaneProps) {
  return (
    <section aria-label={title || 'Agent session'} data-testid="agent-pane" data-pane={pane.id}>
      <p>{title}</p>
    </section>
  );
}
