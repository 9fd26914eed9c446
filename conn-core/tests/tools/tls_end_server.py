#!/usr/bin/env python3
"""A TLS 1.3 daemon stand-in written with Python's ssl module rather than our own TLS code.

Usage: tls_end_server.py CERT KEY CA. Demands a client certificate of CA, prints its port on a
line of its own, then serves one connection after another: reads a request head, answers
ANSWER and ends its connection the way the request's target says:
  /reset  closes with SO_LINGER 0, so its system sends a TCP reset;
  /unread first waits until the client's next bytes (its close_notify, after a half-close) are
          there, then closes without reading them, so its system sends a reset too.
In both cases it waits until the whole answer has left (a reset throws away what has not: with
Nagle's rule on, the answer would wait behind the unacknowledged session tickets and never
leave), and no longer: the reset follows the answer at once. Like most servers of this library,
it sends its session tickets right after the handshake.
"""
import ctypes
import fcntl
import os
import select
import signal
import socket
import ssl
import struct
import sys
import time

ANSWER = b"HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\nthe last bytes of reply\n"

SIOCOUTQNSD = 0x894B  # bytes queued to send that have not left yet


def not_yet_sent(sock):
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), SIOCOUTQNSD, b"\0\0\0\0"))[0]


def serve(tls):
    tls.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = tls.recv(4096)
        if not chunk:
            return
        head += chunk
    target = head.split(b" ", 2)[1]
    if target == b"/unread":
        # Readable at the socket, not inside the TLS connection: the bytes stay unread.
        select.select([tls.fileno()], [], [], 10)
    tls.sendall(ANSWER)
    while not_yet_sent(tls) > 0:
        time.sleep(0.001)
    if target == b"/reset":
        tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    # Closing frees the TLS connection without a close_notify.
    tls.close()


def end_with_parent():
    """Ends this server once the test thread that started it ends, however it ends."""
    parent = os.getppid()
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:
        sys.exit(0)


def main():
    end_with_parent()
    cert, key, ca = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(cert, key)
    context.load_verify_locations(ca)
    context.verify_mode = ssl.CERT_REQUIRED
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        try:
            tls = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            continue
        try:
            serve(tls)
        except (ssl.SSLError, OSError):
            pass
        finally:
            tls.close()


if __name__ == "__main__":
    main()
