// A workspace drawing as SVG for a wiki page: the drawing's visible shapes
// exported by the drawing library, then cleaned so that the text is small and
// reads the same everywhere. Answers a problem instead of an SVG the wiki must
// not keep (a picture inside, nothing drawn, too large); never throws.
import { parseDrawing } from '../agent/tools/drawingShapes';
import { PAYLOAD_LIMIT } from '../model/change';

export type DrawingSvgProblem = 'notDrawing' | 'empty' | 'hasImage' | 'tooLarge';
export type DrawingSvg = { svg: string } | { problem: DrawingSvgProblem };

/** The visible elements and the drawing's files, handed to the library's export. */
export interface DrawingScene {
  elements: Record<string, unknown>[];
  files: Record<string, unknown>;
  background: string;
}

/** Renders a scene to SVG markup; the library's export by default, loaded only when a drawing is converted. */
export type SceneExport = (scene: DrawingScene) => Promise<string>;

export const libraryExport: SceneExport = async ({ elements, files, background }) => {
  const { exportToSvg } = await import('@excalidraw/excalidraw');
  const svg = await exportToSvg({
    elements: elements as never,
    appState: { exportBackground: true, viewBackgroundColor: background, exportWithDarkMode: false, exportEmbedScene: false } as never,
    files: files as never,
    exportPadding: 16,
    skipInliningFonts: true,
  });
  return svg.outerHTML;
};

const SYSTEM_FONTS = 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';
const MONO_FONTS = 'ui-monospace, "Cascadia Code", Menlo, Consolas, monospace';

function fontStack(families: string): string {
  return /cascadia|comic shanns|mono/i.test(families) ? MONO_FONTS : SYSTEM_FONTS;
}

/** Numbers with two or more decimals inside attribute values cut to one decimal. */
function roundAttributes(svg: string): string {
  return svg.replace(/(\s[\w:-]+=)"([^"]*)"/g, (_all, name: string, value: string) => {
    const rounded = value.replace(/-?\d+\.\d{2,}/g, (n) => String(Math.round(Number(n) * 10) / 10));
    return `${name}"${rounded}"`;
  });
}

/** The library's SVG made lean: no comments, metadata, empty styles or defs, system fonts, short numbers, no whitespace between tags, a rounded background. */
export function cleanDrawingSvg(svg: string): string {
  let out = svg
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/<metadata\b[\s\S]*?<\/metadata>/g, '')
    .replace(/<style\b[^>]*>\s*(?:@font-face\s*\{\s*\}\s*)*<\/style>/g, '')
    .replace(/<style\b[^>]*\/>/g, '')
    .replace(/<defs\b[^>]*>\s*<\/defs>/g, '')
    .replace(/<defs\b[^>]*\/>/g, '')
    .replace(/font-family="([^"]*)"/g, (_all, families: string) => `font-family="${fontStack(families).replace(/"/g, "'")}"`)
    .replace(/font-family:\s*([^;"]*)/g, (_all, families: string) => `font-family: ${fontStack(families).replace(/"/g, "'")}`);
  out = roundAttributes(out).replace(/>\s+</g, '><');
  return out.replace(/<rect\b(?![^>]*\srx=)/, '<rect rx="8"');
}

/** The visible part of a drawing's text, or null when the text is not a drawing (read as the drawing editor reads it). */
export function sceneOf(text: string): DrawingScene | null {
  const drawing = parseDrawing(text);
  if (!drawing) return null;
  const { viewBackgroundColor } = drawing.appState;
  return {
    elements: drawing.elements.filter((el) => el.isDeleted !== true),
    files: drawing.files,
    background: typeof viewBackgroundColor === 'string' ? viewBackgroundColor : '#ffffff',
  };
}

/** A drawing's text as a cleaned SVG, or the reason it cannot be one. */
export async function drawingToSvg(text: string, exportScene: SceneExport = libraryExport): Promise<DrawingSvg> {
  const scene = sceneOf(text);
  if (!scene) return { problem: 'notDrawing' };
  if (scene.elements.length === 0) return { problem: 'empty' };
  if (scene.elements.some((el) => el.type === 'image')) return { problem: 'hasImage' };
  let svg: string;
  try {
    svg = cleanDrawingSvg(await exportScene(scene));
  } catch {
    return { problem: 'notDrawing' };
  }
  if (new TextEncoder().encode(svg).length > PAYLOAD_LIMIT) return { problem: 'tooLarge' };
  return { svg };
}
