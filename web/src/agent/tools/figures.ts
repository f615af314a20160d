// Figures in the page bodies an agent proposes: links to workspace drawings
// and SVG files become inline ```svg fences; bitmaps, inlined or linked, are
// refused with a text that tells the agent what to do. The first problem stops
// the whole call, so a body never reaches the inbox half converted. Problems
// are values, never thrown.
import type { ToolResult } from '../catalogue';
import { PAYLOAD_LIMIT } from '../../model/change';
import { isPlainObject } from '../../model/values';
import { vaultStatus } from '../../desktop/vault';
import { readWorkspaceFile } from '../../sources/commands';
import { drawingToSvg, type DrawingSvg } from '../../sources/drawingSvg';
import { bodyCarriesBitmap, classifyTarget, embedLinks, imageLinks, referenceTargets, svgCarriesPicture, type FigureLink } from './figureScan';
import { workspacePath } from './workspacePath';

/** What the figure check reaches outside itself; the desktop's workspace commands and drawing export by default. */
export interface FigureFiles {
  /** A workspace file's text; rejects with the command's error code ("tooLarge", "notFound", "outside", …). */
  read(path: string): Promise<string>;
  /** The open workspace's folder, to make absolute paths inside it relative. */
  workspaceFolder(): Promise<string | null>;
  drawingToSvg(text: string): Promise<DrawingSvg>;
}

export const desktopFigureFiles: FigureFiles = {
  read: readWorkspaceFile,
  // Asked afresh: the user may have opened another workspace since the page loaded.
  workspaceFolder: async () => (await vaultStatus()).workspacePath,
  drawingToSvg: (text) => drawingToSvg(text),
};

export type BodyCheck = { body: string } | { problem: string };

const FENCE = '```';

export const BITMAP_PROBLEM =
  'The page carries a picture (a PNG, JPEG or other bitmap, inlined as base64). The wiki keeps figures as vector source only: ' +
  `a ${FENCE}svg or ${FENCE}mermaid fence, or a drawing of the workspace named as ![alt](path.excalidraw), which Zemro turns into an SVG. Leave the picture out.`;

const imageFileProblem = (target: string) =>
  `The page links the image file ${target} of this computer. The wiki keeps figures as vector source only and cannot reach files of this computer ` +
  `from the web or the phone: draw it as a ${FENCE}svg or ${FENCE}mermaid fence instead, or leave it out.`;

const DRAWING_REASONS: Record<string, string> = {
  notDrawing: 'is not a drawing Zemro can open',
  empty: 'is empty',
  hasImage: 'holds a picture (a screenshot or a photo), and the wiki keeps figures as vector source only, never PNG or JPEG',
  tooLarge: 'is too large as an SVG for a wiki page (over 256 KB); split it into smaller drawings',
};

const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

function escapeXml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** The SVG with a title element right after its opening tag, unless it has one or the alt text is blank. */
export function withTitle(svg: string, alt: string): string {
  const title = alt.trim().slice(0, 300);
  if (!title || /<title[\s>]/i.test(svg)) return svg;
  const open = /<svg\b[^>]*?>/i.exec(svg);
  if (!open) return svg;
  const at = open.index + open[0].length;
  return `${svg.slice(0, at)}<title>${escapeXml(title)}</title>${svg.slice(at)}`;
}

/** A blank line, a fence longer than any backquote run of the SVG, the SVG, the fence, a blank line. */
export function svgFence(svg: string): string {
  const longest = Math.max(0, ...[...svg.matchAll(/`+/g)].map((m) => m[0].length));
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return `\n\n${fence}svg\n${svg}\n${fence}\n\n`;
}

/** The workspace path a target names, or null when it cannot lie in the workspace. */
function insideWorkspace(path: string, rooted: boolean, folder: string | null): string | null {
  const slashed = path.replace(/\\/g, '/');
  const absolute = rooted || /^[a-z]:\//i.test(slashed);
  const relative = absolute ? workspacePath(/^[a-z]:\//i.test(slashed) ? slashed : `/${slashed}`, folder) : slashed;
  // Outside links are refused here, before the host is asked: no absolute path and no step up.
  if (relative.startsWith('/') || /^[a-z]:\//i.test(relative)) return null;
  if (relative.split('/').some((segment) => segment === '..')) return null;
  return relative;
}

type Loaded = { svg: string } | { problem: string };

async function loadFigure(kind: 'drawing' | 'svg', path: string, target: string, files: FigureFiles): Promise<Loaded> {
  const what = kind === 'drawing' ? 'The drawing' : 'The image';
  let text: string;
  try {
    text = await files.read(path);
  } catch (error) {
    if (error === 'tooLarge' || (error instanceof Error && error.message === 'tooLarge')) return { problem: `${what} ${target} is too large to read.` };
    return { problem: `${what} ${target} is not in the workspace. Name a file by its path in the workspace, e.g. ![Attention](Notes/attention.excalidraw).` };
  }
  if (kind === 'drawing') {
    const drawn = await files.drawingToSvg(text);
    return 'svg' in drawn ? drawn : { problem: `The drawing ${target} ${DRAWING_REASONS[drawn.problem]}.` };
  }
  const svg = text
    .replace(/^\uFEFF?\s*<\?xml[\s\S]*?\?>/, '')
    .replace(/^\s*<!--[\s\S]*?-->/, '')
    .trim();
  if (!/^<svg[\s>]/i.test(svg)) return { problem: `The image ${target} is not an SVG Zemro can read.` };
  if (svgCarriesPicture(svg)) return { problem: `The SVG ${target} carries a picture (an image inside it); the wiki keeps figures as vector source only.` };
  return { svg };
}

/** Replaces each link by its figure; a problem stops. */
async function replaceLinks(
  body: string,
  links: readonly FigureLink[],
  resolve: (link: FigureLink) => Promise<string | undefined | { problem: string }>,
): Promise<{ body: string; changed: boolean } | { problem: string }> {
  let out = '';
  let from = 0;
  let changed = false;
  for (const link of links) {
    const replacement = await resolve(link);
    if (typeof replacement === 'object') return replacement;
    if (replacement === undefined) continue;
    out += body.slice(from, link.start) + replacement;
    from = link.end;
    changed = true;
  }
  return { body: out + body.slice(from), changed };
}

/** A body with its workspace figures inlined as SVG, or the first problem. */
export async function checkBodyFigures(body: string, files: FigureFiles = desktopFigureFiles): Promise<BodyCheck> {
  if (bodyCarriesBitmap(body)) return { problem: BITMAP_PROBLEM };
  let folder: string | null | undefined;
  const loaded = new Map<string, Promise<Loaded>>();

  const resolve = async (link: FigureLink): Promise<string | undefined | { problem: string }> => {
    const { kind, path, rooted } = classifyTarget(link.target);
    if (kind === 'external' || kind === 'other') return undefined;
    if (kind === 'image') return { problem: imageFileProblem(link.target) };
    if (folder === undefined) folder = await files.workspaceFolder().catch(() => null);
    const inside = insideWorkspace(path, rooted, folder);
    if (inside === null) {
      const what = kind === 'drawing' ? 'The drawing' : 'The image';
      return { problem: `${what} ${link.target} is not in the workspace. Name a file by its path in the workspace, e.g. ![Attention](Notes/attention.excalidraw).` };
    }
    const key = `${kind}:${inside}`;
    if (!loaded.has(key)) loaded.set(key, loadFigure(kind, inside, link.target, files));
    const figure = await loaded.get(key)!;
    if ('problem' in figure) return figure;
    const svg = withTitle(figure.svg, link.alt);
    if (utf8Bytes(svg) > PAYLOAD_LIMIT) return { problem: `The figure ${link.target} is too large for a wiki page (over 256 KB).` };
    return svgFence(svg);
  };

  const images = await replaceLinks(body, imageLinks(body), resolve);
  if ('problem' in images) return images;
  const embeds = await replaceLinks(images.body, embedLinks(images.body), resolve);
  if ('problem' in embeds) return embeds;
  for (const target of referenceTargets(embeds.body)) {
    if (classifyTarget(target).kind === 'image') return { problem: imageFileProblem(target) };
  }
  if (!images.changed && !embeds.changed) return { body: embeds.body };
  return { body: embeds.body.replace(/(?:\r?\n){3,}/g, '\n\n').trim() };
}

function pageTitle(element: Record<string, unknown>): string {
  if (typeof element.title === 'string' && element.title.trim()) return element.title.trim();
  const target = element.target;
  if (isPlainObject(target) && typeof target.title === 'string' && target.title.trim()) return target.title.trim();
  return '';
}

/**
 * Converts the figures of every element with a string `body_md` in place;
 * the refusal of the first problem, or undefined when all bodies passed.
 */
export async function convertFigures(
  elements: readonly unknown[],
  verb: 'saved' | 'queued',
  files: FigureFiles = desktopFigureFiles,
): Promise<ToolResult | undefined> {
  const converted: [Record<string, unknown>, string][] = [];
  for (const element of elements) {
    if (!isPlainObject(element) || typeof element.body_md !== 'string') continue;
    const check = await checkBodyFigures(element.body_md, files);
    if ('problem' in check) {
      const title = pageTitle(element);
      const text =
        `Nothing was ${verb}. ${title ? `"${title}"` : 'A page'}: ${check.problem} ` +
        'Fix the page and call again, and tell the user why if it cannot be fixed.';
      return { content: [{ type: 'text', text }], structuredContent: { [verb]: false, problem: check.problem }, isError: true };
    }
    converted.push([element, check.body]);
  }
  for (const [element, body] of converted) element.body_md = body;
  return undefined;
}
