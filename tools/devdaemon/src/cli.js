#!/usr/bin/env node
// @ts-check
// npm start -- --port N   (default 9700; 0 picks a free port). Prints "listening <port>" once bound.

import { startDevDaemon } from './daemon.js';

function portArgument() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--port');
  if (at === -1) return 9700;
  const port = Number(args[at + 1]);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`devdaemon: --port needs a number from 0 to 65535, not ${JSON.stringify(args[at + 1])}`);
    process.exit(2);
  }
  return port;
}

const daemon = await startDevDaemon({ port: portArgument() }).catch((error) => {
  console.error(`devdaemon: cannot listen: ${error.message}`);
  process.exit(1);
});
console.log(`listening ${daemon.port}`);

const stop = () => {
  daemon.close().then(() => process.exit(0));
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
