// The types the feed's state and the workflow lane both hold, apart so neither imports the other.

import type { WorkflowAgent, WorkflowPhase } from '../core/events';

export interface WorkflowAgentInfo extends WorkflowAgent {
  /** When this client first saw the agent past "queued"; a replay stamps the same times. */
  runningSince?: number;
}

export interface WorkflowRunInfo {
  name?: string;
  status: string;
  phases: WorkflowPhase[];
  agents: WorkflowAgentInfo[];
  truncated: boolean;
}
