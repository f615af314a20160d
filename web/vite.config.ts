import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { drawingFonts } from './build/drawingFonts.js';
import { drawingLocales } from './build/drawingLocales.js';
import { thirdPartyLicenses } from './build/thirdPartyLicenses.js';
import { unusedGlobeLayers } from './build/unusedGlobeLayers.js';
import { contextFreeGlobe } from './build/contextFreeGlobe.js';

// Workers have no DOM: these packages name for them a build that needs none (their "worker" export), where the browser's would call the DOM.
const WORKER_BUILDS: Record<string, string> = {
  'decode-named-character-reference': 'index.js',
  'hast-util-from-html-isomorphic': 'index.js',
};
const workerBuilds = {
  name: 'worker-builds',
  enforce: 'pre' as const,
  resolveId(id: string) {
    const file = WORKER_BUILDS[id];
    return file ? fileURLToPath(new URL(`./node_modules/${id}/${file}`, import.meta.url)) : null;
  },
};

const ownDependencies = Object.keys(JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).dependencies ?? {});

export default defineConfig({
  plugins: [react(), thirdPartyLicenses(ownDependencies), drawingFonts(), drawingLocales(), unusedGlobeLayers(), contextFreeGlobe()],
  base: '/',
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true, chunkSizeWarningLimit: 4096 },
  worker: { plugins: () => [workerBuilds] },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'build/**/*.test.ts'],
    environment: 'node',
    // Generous: property tests and the editor's DOM tests are slow on a small, busy machine.
    testTimeout: 60_000,
    // The drawing library's build imports files without extensions, which only the bundler resolves.
    // The globe library goes through the build's plugins too, so its tests see the renderer the build gives it.
    server: { deps: { inline: ['@excalidraw/excalidraw', 'globe.gl', 'three-render-objects'] } },
  },
});
