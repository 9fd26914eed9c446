import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';

const appshellJs = fileURLToPath(new URL('../appshell/js', import.meta.url));
const { version } = JSON.parse(
  readFileSync(new URL('./package.json', import.meta.url), 'utf8'),
) as { version: string };

// The update server the shell's own checks and its content policy name: the page reads its change
// log and manifest there too, so the policy never blocks them and both sides read one feed.
const deploymentPath =
  process.env.TARVO_DEPLOYMENT_SETTINGS ??
  fileURLToPath(new URL('../shell/context/deployment.json', import.meta.url));
const updateOrigin = (() => {
  const { update_origin: value } = JSON.parse(readFileSync(deploymentPath, 'utf8')) as {
    update_origin?: unknown;
  };
  const url = typeof value === 'string' && URL.canParse(value) ? new URL(value) : null;
  if (url === null || url.protocol !== 'https:')
    throw new Error(`${deploymentPath}: update_origin is not an https origin`);
  return url.origin;
})();

// The two development pages ship beside the app, reached only by their own addresses. They are
// built in a pass of their own (`--mode devpages`, into the same folder): sharing chunks with the
// app would split its entry, and the app's entry must stay one module graph of its own.
const devPages = {
  mock: fileURLToPath(new URL('./mock.html', import.meta.url)),
  'quiet-chat': fileURLToPath(new URL('./quiet-chat.html', import.meta.url)),
};

export default defineConfig(({ mode }) => ({
  plugins: [react()],
  // The client version the bundle carries (the page's "tarvo-version" meta holds the same), and
  // the update server of the deployment settings.
  define: {
    __TARVO_BUILD_VERSION__: JSON.stringify(version),
    __TARVO_UPDATE_ORIGIN__: JSON.stringify(updateOrigin),
  },
  resolve: { alias: { '@appshell': appshellJs } },
  server: { fs: { allow: ['..'] } },
  // Workers under fixed names: the terminal bench's page, built apart, loads the shell's own.
  worker: { rolldownOptions: { output: { entryFileNames: 'assets/[name].js' } } },
  build: {
    outDir: 'dist',
    emptyOutDir: mode !== 'devpages',
    ...(mode === 'devpages' ? { rolldownOptions: { input: devPages } } : {}),
    sourcemap: true,
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    globals: true,
    // One worker per core the run may use (the default leaves one core to the main process,
    // which only waits: on two cores that halves the speed).
    maxWorkers: availableParallelism(),
    // A bound only says when a test counts as hung. A busy two-core machine runs a rendering
    // test several times slower than an idle one, so the default 5 s would fail sound tests.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/offline.ts'],
  },
}));
