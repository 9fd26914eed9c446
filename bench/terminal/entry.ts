// The terminal benchmark page: the pane and the bare widget of web/src/dev/terminalBench.tsx,
// fed with the development daemon's own flood output.

import { FLOOD_OSC, floodFrames } from '../../tools/devdaemon/src/flood.js';
import { installTerminalBench } from '../../web/src/dev/terminalBench';

installTerminalBench({ floodFrames, floodOsc: FLOOD_OSC });
