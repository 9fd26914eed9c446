// Every socket that talks to one machine sits in that machine's hub, so whichever gets back in
// first after an outage lets its siblings dial at once instead of waiting out their own backoff.

export interface WakeOptions {
  /** Replace a socket that looks up, as well as dialling one that was waiting. */
  recycle: boolean;
  /** This wake is followed by a check of the machine's pane streams. */
  beforeCheck?: boolean;
}

export interface HubMember {
  resume(): void;
  wake?(options: WakeOptions): void;
  check?(deadlineMs: number): void;
}

export interface HubSeat {
  /** This socket reached the daemon: its siblings dial now. */
  opened(): void;
  /** Stop being a sibling; safe to call more than once. */
  leave(): void;
}

interface Hub {
  members: Set<HubMember>;
  waking: boolean;
}

const hubs = new Map<string, Hub>();

/** Scheme and host with port; a splice's token path does not enter it. A URL that does not parse is its own key. */
export function machineKey(url: string): string {
  try {
    const parsed = new URL(url);
    return `${parsed.protocol}//${parsed.host}`;
  } catch {
    return url;
  }
}

export function machineHub(url: string): { readonly members: ReadonlySet<HubMember> } {
  const key = machineKey(url);
  let hub = hubs.get(key);
  if (!hub) {
    hub = { members: new Set(), waking: false };
    hubs.set(key, hub);
  }
  return hub;
}

export function joinHub(url: string, member: HubMember): HubSeat {
  const key = machineKey(url);
  machineHub(url);
  const hub = hubs.get(key) as Hub;
  hub.members.add(member);
  let seated = true;
  return {
    opened() {
      if (!seated || hub.waking) return;
      hub.waking = true;
      try {
        for (const other of [...hub.members]) if (other !== member) other.resume();
      } finally {
        hub.waking = false;
      }
    },
    leave() {
      if (!seated) return;
      seated = false;
      hub.members.delete(member);
      if (hub.members.size === 0 && hubs.get(key) === hub) hubs.delete(key);
    },
  };
}

export interface HubSocket {
  resume(): void;
  wake?(recycle: boolean, options?: WakeOptions): void;
  check?(deadlineMs: number): void;
}

/** Join the hub of the URL with a member that calls the socket's own resume, wake and check. */
export function attachToHub(url: string, socket: HubSocket): HubSeat {
  const member: HubMember = { resume: () => socket.resume() };
  if (socket.wake) member.wake = (options) => socket.wake?.(options.recycle, options);
  if (socket.check) member.check = (deadline) => socket.check?.(deadline);
  return joinHub(url, member);
}

export function wakeMachine(url: string, options: WakeOptions): void {
  const hub = hubs.get(machineKey(url));
  if (!hub) return;
  for (const member of [...hub.members]) member.wake?.(options);
}

/** Each pane stream of the machine checks its own socket; the control connection is not touched. */
export function checkMachine(url: string, deadlineMs: number): void {
  const hub = hubs.get(machineKey(url));
  if (!hub) return;
  for (const member of [...hub.members]) member.check?.(deadlineMs);
}

/** For tests: whether a hub of that key is held. */
export function hasHub(url: string): boolean {
  return hubs.has(machineKey(url));
}
