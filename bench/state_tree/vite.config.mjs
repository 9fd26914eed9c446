import { fileURLToPath } from 'node:url';

// A plain object: this folder has no packages of its own to import vite's helpers from.
export default {
  root: fileURLToPath(new URL('.', import.meta.url)),
  logLevel: 'warn',
  // React's production build, as the application ships it; a script with no module address of
  // its own finds its workers beside the page.
  define: {
    'process.env.NODE_ENV': JSON.stringify('production'),
    'import.meta.url': 'document.baseURI',
    __TARVO_BUILD_VERSION__: JSON.stringify('0.0.0-bench'),
  },
  resolve: { alias: { '@appshell': fileURLToPath(new URL('../../appshell/js', import.meta.url)) } },
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: process.env.TARVO_BENCH_OUT,
    emptyOutDir: true,
    target: 'es2022',
    minify: process.env.TARVO_BENCH_MINIFY !== '0',
    // The icon library marks its modules for server rendering, which a bundle has no use for.
    rolldownOptions: {
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
    lib: {
      entry: 'entry.ts',
      formats: ['iife'],
      name: 'stateTreeBench',
      fileName: () => 'state_tree.js',
      cssFileName: 'state_tree',
    },
  },
};
