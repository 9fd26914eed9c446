import { fileURLToPath } from 'node:url';

// A plain object: this folder has no packages of its own to import vite's helpers from.
export default {
  root: fileURLToPath(new URL('.', import.meta.url)),
  logLevel: 'warn',
  // React comes along with the heads-up module the reducer reads; the page has no process.
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  esbuild: { jsx: 'automatic' },
  resolve: { alias: { '@appshell': fileURLToPath(new URL('../../appshell/js', import.meta.url)) } },
  build: {
    outDir: process.env.TARVO_BENCH_OUT,
    emptyOutDir: true,
    target: 'es2022',
    minify: true,
    lib: { entry: 'entry.ts', formats: ['iife'], name: 'agentFeedBench', fileName: () => 'agent_feed.js', cssFileName: 'agent_feed' },
  },
};
