// A workspace in memory for the file tool tests: files by path, PDFs as lists
// of page texts, and the host's refusal codes where the real commands give
// them. Every command a tool sends is logged, so a test can show that a path
// outside the workspace never reached one.
import type { SearchHit, WorkspaceEntry } from '../../../sources/commands';
import type { ShowFileResult } from '../../windowOps';
import type { FileEnv, OpenedPdf } from '../fileEnv';

export const FOLDER = '/home/me/ws';

export interface FakeWorkspace {
  /** Text files (and files whose reading fails with a code, given as {error}). */
  files?: Record<string, string | { error: string }>;
  /** PDFs: per page, its text items' strings. */
  pdfs?: Record<string, string[][] | { error: string }>;
  hits?: SearchHit[];
  folder?: string | null;
  shown?: ShowFileResult;
}

export interface FakeFiles extends FileEnv {
  calls: string[];
  released: number;
}

export const hit = (path: string, fields: Partial<SearchHit> = {}): SearchHit => ({
  path,
  title: '',
  modified: 0,
  size: 1,
  score: 1,
  matched: [],
  snippet: '',
  ...fields,
});

export function fakeFiles(ws: FakeWorkspace = {}): FakeFiles {
  const folder = ws.folder === undefined ? FOLDER : ws.folder;
  const files = ws.files ?? {};
  const pdfs = ws.pdfs ?? {};
  const fail = (code: string) => Promise.reject(code);
  const env: FakeFiles = {
    calls: [],
    released: 0,
    workspace: async () => folder,
    async search(terms, limit) {
      env.calls.push(`search ${terms.join('|')} ${limit}`);
      if (folder === null) return fail('noWorkspace');
      return (ws.hits ?? []).slice(0, limit);
    },
    async readText(path) {
      env.calls.push(`read ${path}`);
      if (folder === null) return fail('noWorkspace');
      const file = files[path];
      if (file === undefined) return fail('notFound');
      return typeof file === 'string' ? file : fail(file.error);
    },
    async list(dir) {
      env.calls.push(`list ${dir}`);
      if (folder === null) return fail('noWorkspace');
      const names = [...Object.keys(files), ...Object.keys(pdfs)];
      const entries: WorkspaceEntry[] = [];
      for (const path of names) {
        const slash = path.lastIndexOf('/');
        if ((slash < 0 ? '' : path.slice(0, slash)) === dir) entries.push({ name: path.slice(slash + 1), path, isDir: false, modified: 0 });
      }
      return entries;
    },
    async stamp(path) {
      env.calls.push(`stamp ${path}`);
      if (folder === null) return fail('noWorkspace');
      const file = files[path] ?? pdfs[path];
      if (file === undefined) return fail('notFound');
      // A file the reads refuse as leading out of the workspace is refused here alike.
      return !Array.isArray(file) && typeof file === 'object' && file.error === 'outside' ? fail('outside') : { size: 1, modified: 0 };
    },
    async openPdf(path) {
      env.calls.push(`pdf ${path}`);
      if (folder === null) return fail('noWorkspace');
      const pages = pdfs[path];
      if (pages === undefined) return fail('notFound');
      if (!Array.isArray(pages)) return fail(pages.error);
      const opened: OpenedPdf = {
        pageCount: pages.length,
        pageItems: async (n) => pages[n - 1].map((str, i, all) => ({ str, hasEOL: i === all.length - 1 })),
        pageImage: async (n) => ({ data: `png-of-page-${n}`, width: 1600, height: 1131 }),
        release: () => {
          env.released += 1;
        },
      };
      return opened;
    },
    async showFile(window, path) {
      env.calls.push(`show ${window ?? '-'} ${path}`);
      return ws.shown ?? { opened: true };
    },
  };
  return env;
}
