import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const appshellJs = fileURLToPath(new URL('../appshell/js', import.meta.url));

export default defineConfig({
  plugins: [react()],
  resolve: { alias: { '@appshell': appshellJs } },
  server: { fs: { allow: ['..'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: true,
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: [],
  },
});
