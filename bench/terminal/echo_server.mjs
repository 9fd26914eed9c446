// A plain WebSocket echo server on 127.0.0.1 for the bare side of the echo benchmark: every
// message goes straight back as it came. Prints "listening <port>" once bound.
import { createRequire } from 'node:module';

// ws comes with the end-to-end suite's packages.
const { WebSocketServer } = createRequire(new URL('../../e2e/package.json', import.meta.url))('ws');

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
server.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
});
server.on('listening', () => console.log(`listening ${server.address().port}`));
process.on('SIGTERM', () => server.close(() => process.exit(0)));
