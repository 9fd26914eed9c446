// Pane and agent streams over the real reconnecting socket: each stream socket is a
// `ReconnectingSocket` seated in its machine's hub, so the first socket back after an outage
// lets its siblings (the control connection and the other panes) dial at once, and a wake and a
// wake check of the machine reach the stream that owns the socket.

import { attachToHub } from './machineHub';
import { ReconnectingSocket, type SocketDeps } from './reconnectingSocket';
import type { StreamSocket, StreamSocketHandlers, StreamTimers } from './seqStream';

/** What a stream needs to open its sockets: the factory `SeqStream` takes, and the timers. */
export interface StreamSocketDeps {
  openSocket: (handlers: StreamSocketHandlers) => StreamSocket;
  timers: StreamTimers;
}

/** One stream socket on `deps`: a reconnecting socket whose seat in the hub ends with its close. */
export function openStreamSocket(deps: SocketDeps, handlers: StreamSocketHandlers): StreamSocket {
  let seat: { opened(): void; leave(): void } | null = null;
  const socket = new ReconnectingSocket(
    {
      url: handlers.url,
      configure: handlers.configure,
      onOpen: () => {
        seat?.opened();
        handlers.onOpen();
      },
      onMessage: handlers.onMessage,
      onClosed: handlers.onClosed,
      onState: handlers.onState,
    },
    deps,
  );
  const join = () => {
    // Wake and check go through the stream: it notes the dial a checking wake saw, and owns
    // the check ping and its deadline.
    seat ??= attachToHub(handlers.url(), {
      resume: () => socket.resume(),
      wake: (recycle, options) => handlers.wake(recycle, options?.beforeCheck === true),
      check: (deadlineMs) => handlers.check(deadlineMs),
    });
  };
  return {
    connect: () => {
      if (socket.isStopped) return;
      join();
      socket.connect();
    },
    close: () => {
      seat?.leave();
      seat = null;
      socket.close();
    },
    send: (frame) => socket.send(frame),
    wake: (recycle) => socket.wake(recycle),
    get isOpen() {
      return socket.isOpen;
    },
    get isDialling() {
      return socket.isDialling;
    },
  };
}

/** The stream dependencies of an application whose sockets and timers come from `deps`. */
export function streamSocketDeps(deps: SocketDeps): StreamSocketDeps {
  return {
    openSocket: (handlers) => openStreamSocket(deps, handlers),
    timers: { setTimer: deps.setTimer, clearTimer: deps.clearTimer },
  };
}
