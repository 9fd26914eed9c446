// Carrying calls for agents across machines. Daemons never talk to each other: this client reaches
// the machine an agent named over a connection of its own and checks, from its hello, that it is
// that machine before anything is sent. Every failed check already is the agent's answer.

import type { DaemonInfo } from '../core/hello';
import { isMachineId } from '../core/hello';
import type { LiveRequest, MachineRun, PeekFunction } from './identities';

/** A failure whose text is the answer the agent reads. */
export class Answered extends Error {
  readonly content: string;
  constructor(content: string) {
    super(content);
    this.name = 'Answered';
    this.content = content;
  }
}

export const olderDaemonText = (name: string) =>
  `${name} runs an older Tarvo daemon that cannot take requests from other machines; update it`;
export const unreachedText = (name: string, why: string) => `${name} could not be reached: ${why}`;
export const otherMachineText = (machineId: string) =>
  `machine ${machineId} answered as another machine; open it in Tarvo to refresh`;

/** Runs `run` on the machine once its hello names `machineId`; a failed check throws `Answered`. */
export function peekVerified<T>(
  peek: PeekFunction,
  machine: { id: string },
  machineId: string,
  name: string,
  signal: AbortSignal,
  run: (request: LiveRequest, hello: DaemonInfo) => Promise<T>,
): Promise<T> {
  const checked: MachineRun<T> = (request, hello) => {
    if (signal.aborted) throw new Answered(unreachedText(name, 'timeout'));
    if (!isMachineId(hello.machineId)) throw new Answered(olderDaemonText(name));
    if (hello.machineId !== machineId) throw new Answered(otherMachineText(machineId));
    return run(request, hello);
  };
  return peek(machine, checked, signal);
}
