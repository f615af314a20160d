// End-to-end tests only: a bundle built from this file is run inside the real
// program's page so that the renderer and its blocks meet the real web engine.
// Nothing in the product imports it.
import { createRoot, type Root } from 'react-dom/client';
import MarkdownView from '../MarkdownView';

const roots = new Map<string, Root>();

function mountMarkdown(id: string, text: string): void {
  let host = document.getElementById(id);
  if (!host) {
    host = document.createElement('div');
    host.id = id;
    // In view above the program's own screen: frames load lazily, only when seen.
    host.style.cssText = 'position:fixed;top:0;left:0;width:800px;max-height:100vh;overflow:auto;z-index:10000;background:#fff';
    document.body.append(host);
  }
  let root = roots.get(id);
  if (!root) {
    root = createRoot(host);
    roots.set(id, root);
  }
  root.render(<MarkdownView text={text} />);
}

(window as unknown as { __zemroWikiTest: unknown }).__zemroWikiTest = { mountMarkdown };
