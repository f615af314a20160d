// The page's side of the Markdown shapes benchmark (markdownShapes.mjs): one
// text drawn by MarkdownView to static markup, and how it was drawn.
import { renderToStaticMarkup } from 'react-dom/server';

import MarkdownView from '../src/wiki/MarkdownView';

export function draw(text: string): string {
  const html = renderToStaticMarkup(<MarkdownView text={text} />);
  const plain = html.includes('class="md-plain"');
  const markdown = html.replace(/<div class="md-plain">[^<]*<\/div>/g, '').length > 0;
  return plain && markdown ? 'both' : plain ? 'plain text' : 'Markdown';
}
