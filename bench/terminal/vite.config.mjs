import { fileURLToPath } from 'node:url';

// A plain object: this folder has no packages of its own to import vite's helpers from.
export default {
  root: fileURLToPath(new URL('.', import.meta.url)),
  logLevel: 'warn',
  // React's production build, as the application ships it.
  // A script with no module address of its own: the pane's socket worker is found beside the page.
  define: { 'process.env.NODE_ENV': JSON.stringify('production'), 'import.meta.url': 'document.baseURI' },
  // Under the name the application's bundle gives it, so that in the shell the bench's pane loads
  // the worker the shell carries.
  worker: { rolldownOptions: { output: { entryFileNames: 'assets/[name].js' } } },
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: process.env.TARVO_BENCH_OUT,
    emptyOutDir: true,
    target: 'es2022',
    minify: true,
    lib: { entry: 'entry.ts', formats: ['iife'], name: 'terminalBench', fileName: () => 'terminal_bench.js', cssFileName: 'terminal_bench' },
  },
};
