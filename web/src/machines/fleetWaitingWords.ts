// The words of what shared tools still wait for on the fleet's machines: the next steps a share
// ends on, the "Waiting on machines" list of Settings › Machines, the waiting link under a shared
// item and the rail's note. Re-exported from the fleet words, the one name every import uses.

import { namesAnd } from './nameLists';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export const sharedWithLine = (name: string, fleet: string): string =>
  `Shared ${name} with ${fleet}.`;
export const NEXT_HEADING = 'Next, on each machine';
export const NEXT_NOTE =
  'Until a machine has done its part, its sessions run without what you shared.';
export const NEEDS_ADAPTING_THERE = 'Needs adapting there';
export const needsProgramThere = (program: string): string =>
  `Needs ${program === '' ? 'a program' : program} installed there`;
export const WAITS_APPROVAL = 'Waits for your approval there';
export const waitsApprovalAndKeys = (keys: readonly string[]): string =>
  `Waits for your approval and ${namesAnd(keys)} there`;
export const needsKeysThere = (keys: readonly string[]): string =>
  keys.length === 0 ? 'Needs a key there' : `Needs ${namesAnd(keys)} there`;
export const NOTHING_TO_DO = 'Nothing to do: it uses its own copy.';
export const KEPT_WAITING_NOTE =
  'If you close this now, Settings › Machines keeps it under "Waiting on machines" until every machine has decided.';
export const WAITING_HEADING = 'Waiting on machines';

export interface WaitingCountsWords {
  approve: number;
  keys: number;
  programs: number;
  adapt: number;
  pending: number;
}

/** "1 needs adapting · 2 wait for approval · …", zero parts dropped. */
export function waitingCounts(c: WaitingCountsWords): string {
  const parts = [
    c.adapt > 0 ? `${c.adapt} ${plural(c.adapt, 'needs', 'need')} adapting` : '',
    c.approve > 0 ? `${c.approve} ${plural(c.approve, 'waits', 'wait')} for approval` : '',
    c.keys > 0 ? `${c.keys} ${plural(c.keys, 'needs', 'need')} a key` : '',
    c.programs > 0 ? `${c.programs} ${plural(c.programs, 'needs', 'need')} a program` : '',
    c.pending > 0 ? `${c.pending} not arrived yet` : '',
  ];
  return parts.filter((p) => p !== '').join(' · ');
}

export const machineWaitingLine = (c: WaitingCountsWords, offline: boolean): string =>
  `${offline ? 'Offline · ' : ''}${waitingCounts(c)}. Its sessions run without them until then.`;
export const manyItemsThere = (c: WaitingCountsWords): string => `${waitingCounts(c)} there`;
export const waitingOnMachines = (n: number): string =>
  `Waiting on ${n} ${plural(n, 'machine', 'machines')}`;
export const WAITING_LINK_TARGET = 'Opens Settings › Machines';
export const railWaitingNote = (n: number): string =>
  n === 1 ? '1 machine waits on you' : `${n} machines wait on you`;
export const OPEN = 'Open';
export const openMachine = (machine: string): string => `Open ${machine}`;
export const DONE = 'Done';
