// A plain WebSocket echo server on 127.0.0.1 for the bare side of the echo benchmark: every
// message goes straight back as it came. Prints "listening <port>" once bound.
//
// With the development daemon's HTTP address as its argument it also relays flood requests: a
// socket opened on "/flood" has each of its messages posted to the daemon's flood route, and
// hears "sent" once the daemon has answered. A page whose policy allows it no HTTP requests (the
// shell's own page) starts its floods this way.
import { createRequire } from 'node:module';

// ws comes with the end-to-end suite's packages.
const { WebSocketServer } = createRequire(new URL('../../e2e/package.json', import.meta.url))('ws');

const daemon = process.argv[2];
const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
server.on('connection', (socket, request) => {
  if (request.url === '/flood' && daemon) {
    socket.on('message', async (data) => {
      try {
        const r = await fetch(`${daemon}/__devdaemon/flood`, { method: 'POST', body: data.toString() });
        socket.send(r.ok ? 'sent' : `refused ${r.status}`);
      } catch (error) {
        socket.send(`failed ${String(error)}`);
      }
    });
    return;
  }
  socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
});
server.on('listening', () => console.log(`listening ${server.address().port}`));
process.on('SIGTERM', () => server.close(() => process.exit(0)));
