import { fileURLToPath } from 'node:url';

// A plain object: this folder has no packages of its own to import vite's helpers from.
export default {
  root: fileURLToPath(new URL('.', import.meta.url)),
  logLevel: 'warn',
  build: {
    outDir: process.env.TARVO_BENCH_OUT,
    emptyOutDir: true,
    target: 'es2022',
    minify: true,
    lib: { entry: 'entry.ts', formats: ['iife'], name: 'stateTreeBench', fileName: () => 'state_tree.js' },
  },
};
