// The drawing library's fonts served from the program's own assets under
// "/excalidraw/fonts": copied into the build, and served by the development
// server, so that the library never falls back to its content network.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

export const DRAWING_FONTS_URL = '/excalidraw/fonts/';

const FONTS_DIR = fileURLToPath(new URL('../node_modules/@excalidraw/excalidraw/dist/prod/fonts', import.meta.url));

/** Every file under the folder, by its path relative to it with "/" between segments. */
export function fontFiles(dir: string = FONTS_DIR): { name: string; file: string }[] {
  const out: { name: string; file: string }[] = [];
  const walk = (at: string) => {
    for (const entry of readdirSync(at)) {
      const file = join(at, entry);
      if (statSync(file).isDirectory()) walk(file);
      else out.push({ name: relative(dir, file).split(sep).join('/'), file });
    }
  };
  walk(dir);
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

export function drawingFonts(dir: string = FONTS_DIR): Plugin {
  return {
    name: 'zemro-drawing-fonts',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const url = (req.url ?? '').split('?', 1)[0];
        if (!url.startsWith(DRAWING_FONTS_URL)) return next();
        const name = decodeURIComponent(url.slice(DRAWING_FONTS_URL.length));
        const found = fontFiles(dir).find((f) => f.name === name);
        if (!found) return next();
        res.setHeader('Content-Type', 'font/woff2');
        res.end(readFileSync(found.file));
      });
    },
    generateBundle() {
      for (const { name, file } of fontFiles(dir)) {
        this.emitFile({ type: 'asset', fileName: `${DRAWING_FONTS_URL.slice(1)}${name}`, source: readFileSync(file) });
      }
    },
  };
}
