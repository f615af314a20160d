// Front-end modules built into scripts the tests inject into the program's
// pages, so that a test drives the real store, repository or screen code.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { ROOT } from './harness.mjs';

const WEB = join(ROOT, 'web');
const fromWeb = (path) => import(pathToFileURL(join(WEB, 'node_modules', path)).href);

/**
 * Builds `entry` (relative to web/) with Vite into one IIFE that defines the
 * global `name`. With `css`, the bundle's styles are appended to the page
 * when the script runs.
 */
export async function buildTestBundle(entry, name, { react = true, css = false } = {}) {
  const { build } = await fromWeb('vite/dist/node/index.js');
  const plugins = react ? [(await fromWeb('@vitejs/plugin-react/dist/index.js')).default()] : [];
  const result = await build({
    root: WEB,
    configFile: false,
    logLevel: 'warn',
    plugins,
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      ...(css ? { cssCodeSplit: false } : {}),
      lib: { entry: join(WEB, entry), formats: ['iife'], name, fileName: () => 'bundle.js' },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  const code = outputs.find((o) => o.type === 'chunk').code;
  if (!css) return code;
  const styles = outputs
    .filter((o) => o.type === 'asset' && o.fileName.endsWith('.css'))
    .map((o) => String(o.source))
    .join('\n');
  return `${code}\n;(() => { const s = document.createElement('style'); s.textContent = ${JSON.stringify(styles)}; document.head.append(s); })();`;
}

/** A plain TypeScript module (no React, no styles) as an IIFE defining `name`. */
export async function bundledModule(entry, name) {
  const { rolldown } = await fromWeb('rolldown/dist/index.mjs');
  const bundle = await rolldown({ input: join(WEB, entry), platform: 'browser', logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'iife', name });
  await bundle.close();
  return output[0].code;
}

/** The desktop repository module as one script that defines `ZemroRepository` in the page. */
export const bundledRepository = () => bundledModule('src/store/desktop/repository.ts', 'ZemroRepository');
