// The interface texts of the wiki's renderer and blocks, under their dotted
// keys. The locale tables hold them in the three languages; the English copies
// below answer where no lookup instance is running (bundles built on their own).
import i18next from 'i18next';

export const WIKI_TEXTS = {
  'diagram.editSource': 'Edit the source',
  'diagram.zoomIn': 'Zoom in',
  'diagram.zoomOut': 'Zoom out',
  'diagram.reset': 'Fit to width',
  'diagram.expand': 'View diagram full screen',
  'diagram.fullscreenTitle': 'Diagram',
  'diagram.close': 'Close diagram',
  'diagram.rotateHint': 'Turn your phone sideways for a clearer view',
  'diagram.rendering': 'Rendering diagram…',
  'diagram.error': "This diagram couldn't be drawn. Check the Mermaid code below.",
  'diagram.svgSourceFallback': 'This figure could not be displayed. Its source is shown below.',
  'embed.unavailable': 'Interactive content unavailable',
  'embed.title': 'Interactive content',
  'embed.run': 'Run interactive content',
  'embed.pause': 'Pause',
} as const;

export type WikiTextKey = keyof typeof WIKI_TEXTS;

export function wikiText(key: WikiTextKey, values?: Record<string, string | number>): string {
  if (i18next.isInitialized && i18next.exists(key)) return i18next.t(key, values ?? {});
  let out: string = WIKI_TEXTS[key];
  for (const [name, value] of Object.entries(values ?? {})) out = out.replaceAll(`{{${name}}}`, String(value));
  return out;
}
