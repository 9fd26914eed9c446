// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachToHub, checkMachine, hasHub, machineKey, wakeMachine } from './machineHub';
import { ReconnectingSocket } from './reconnectingSocket';
import { fakeNet, type FakeNet } from './testkit';

const TOKEN = 'c'.repeat(64);
const BASE = `ws://127.0.0.1:4100/s/${TOKEN}`;

let net: FakeNet;
beforeEach(() => {
  vi.useFakeTimers();
  net = fakeNet();
});
afterEach(() => vi.useRealTimers());

function socketOn(url: string) {
  let seat: ReturnType<typeof attachToHub> | null = null;
  const socket = new ReconnectingSocket({ url: () => url, onOpen: () => seat?.opened() }, net.deps);
  seat = attachToHub(url, socket);
  return { socket, seat };
}

describe('machine hub', () => {
  it('keys a splice by scheme, host and port, never its token', () => {
    expect(machineKey(`${BASE}/ws/control`)).toBe('ws://127.0.0.1:4100');
    expect(machineKey(`${BASE}/ws/panes/p%2F1`)).toBe(machineKey(`${BASE}/ws/control`));
    expect(machineKey('ws://127.0.0.1:4101/ws/control')).not.toBe(machineKey(`${BASE}/ws/control`));
    expect(machineKey('::nonsense')).toBe('::nonsense');
  });

  it('a control socket getting back in makes a pane stream waiting out 8000 ms dial at once', () => {
    const control = socketOn(`${BASE}/ws/control`);
    const pane = socketOn(`${BASE}/ws/panes/p1`);
    control.socket.connect();
    pane.socket.connect();
    const paneSocket = () => net.sockets.filter((s) => s.url.includes('/ws/panes/'));
    for (let i = 0; i < 5; i++) {
      paneSocket().at(-1)?.drop();
      if (i < 4) vi.advanceTimersByTime(pane.socket.retrySchedule?.delayMs ?? 0);
    }
    expect(pane.socket.retrySchedule?.delayMs).toBe(8000);
    const before = paneSocket().length;
    net.sockets.find((s) => s.url.endsWith('/ws/control'))?.open();
    expect(paneSocket().length).toBe(before + 1);
    control.seat.leave();
    pane.seat.leave();
  });

  it('a pane stream its owner never dialled is not started by a sibling', () => {
    const control = socketOn(`${BASE}/ws/control`);
    const pane = socketOn(`${BASE}/ws/panes/p1`);
    control.socket.connect();
    net.last().open();
    expect(net.sockets).toHaveLength(1);
    control.seat.leave();
    pane.seat.leave();
  });

  it('disappears with its last member; wake and check reach only what can take them', () => {
    const woken: boolean[] = [];
    const checked: number[] = [];
    const a = attachToHub(`${BASE}/ws/control`, {
      resume: () => {},
      wake: (recycle) => woken.push(recycle),
    });
    const b = attachToHub(`${BASE}/ws/panes/x`, {
      resume: () => {},
      check: (d) => checked.push(d),
    });
    wakeMachine(`${BASE}/ws/anything`, { recycle: true });
    checkMachine(BASE, 3000);
    expect(woken).toEqual([true]);
    expect(checked).toEqual([3000]);
    a.leave();
    a.leave();
    expect(hasHub(BASE)).toBe(true);
    b.leave();
    expect(hasHub(BASE)).toBe(false);
  });
});
