// A selection of rendered Markdown written back as Markdown, for asking about
// it: formulas as TeX, tables as GitHub tables, images as image links.

export interface SelectionImage {
  src: string;
  alt: string;
  path?: string;
}

const BLOCK_TAGS = new Set(['P', 'DIV', 'SECTION', 'ARTICLE', 'BLOCKQUOTE', 'UL', 'OL', 'TABLE', 'THEAD', 'TBODY', 'TFOOT', 'TR', 'TD', 'TH', 'FIGURE', 'DETAILS', 'SUMMARY']);

function elementOf(node: Node): Element | null {
  return node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
}

/** The outermost formula element around a node (a display wrapper when there is one). */
function formulaAround(node: Node): Element | null {
  const el = elementOf(node);
  return el?.closest('.katex-display') ?? el?.closest('.katex') ?? null;
}

function isFormula(el: Element): boolean {
  return el.classList.contains('katex-display') || el.classList.contains('katex');
}

function texOf(el: Element): string | null {
  return el.querySelector('annotation[encoding="application/x-tex"]')?.textContent ?? null;
}

function imageAddress(img: Element): string | null {
  const path = img.getAttribute('data-reply-image');
  if (path) return path;
  const src = img.getAttribute('src') ?? '';
  if (/^https?:\/\//i.test(src) && src.length <= 300) return src;
  return null;
}

const blockWrap = (text: string) => `\n\n${text}\n\n`;

class Writer {
  images: SelectionImage[] = [];
  constructor(private readonly headerOf: (table: Element) => string[] | null) {}

  children(node: Node): string {
    let out = '';
    node.childNodes.forEach((child) => (out += this.node(child)));
    return out;
  }

  node(node: Node): string {
    if (node.nodeType === Node.TEXT_NODE) return node.nodeValue ?? '';
    if (node.nodeType !== Node.ELEMENT_NODE && node.nodeType !== Node.DOCUMENT_FRAGMENT_NODE) return '';
    if (node.nodeType === Node.DOCUMENT_FRAGMENT_NODE) return this.children(node);
    const el = node as Element;
    if (isFormula(el)) {
      const tex = texOf(el);
      if (tex === null) return el.textContent ?? '';
      return el.classList.contains('katex-display') || el.closest('.katex-display') ? blockWrap(`$$${tex}$$`) : `$${tex}$`;
    }
    if (el.getAttribute('aria-hidden') === 'true') return '';
    const tag = el.tagName;
    switch (tag) {
      case 'IMG': {
        const alt = el.getAttribute('alt') ?? '';
        const image: SelectionImage = { src: el.getAttribute('src') ?? '', alt };
        const path = el.getAttribute('data-reply-image');
        if (path) image.path = path;
        this.images.push(image);
        const address = imageAddress(el);
        if (address === null) return `![${alt}]`;
        return `![${alt}](${/[\s()]/.test(address) ? `<${address}>` : address})`;
      }
      case 'BR':
        return '\n';
      case 'TABLE':
        return blockWrap(this.table(el));
      case 'CODE':
        return el.parentElement?.tagName === 'PRE' ? this.children(el) : `\`${el.textContent ?? ''}\``;
      case 'PRE':
        return blockWrap(`\`\`\`\n${(el.textContent ?? '').replace(/\n$/, '')}\n\`\`\``);
      case 'LI': {
        const marker = el.parentElement?.tagName === 'OL' ? '1. ' : '- ';
        return `\n${marker}${this.children(el).trim()}\n`;
      }
      case 'HR':
        return blockWrap('---');
    }
    const heading = /^H([1-6])$/.exec(tag);
    if (heading) return blockWrap(`${'#'.repeat(Number(heading[1]))} ${this.children(el).trim()}`);
    if (BLOCK_TAGS.has(tag)) return blockWrap(this.children(el));
    return this.children(el);
  }

  cell(cell: Element): string {
    return this.children(cell).replace(/\s+/g, ' ').replace(/\|/g, '\\|').trim();
  }

  table(table: Element): string {
    const rows = Array.from(table.querySelectorAll('tr'))
      .map((tr) => Array.from(tr.children).filter((c) => c.tagName === 'TD' || c.tagName === 'TH'))
      .filter((cells) => cells.length > 0);
    let header: string[] = [];
    let body = rows;
    if (rows.length > 0 && rows[0].every((c) => c.tagName === 'TH')) {
      header = rows[0].map((c) => this.cell(c));
      body = rows.slice(1);
    } else {
      header = this.headerOf(table) ?? [];
    }
    const lines = body.map((cells) => cells.map((c) => this.cell(c)));
    const width = Math.max(header.length, ...lines.map((l) => l.length), 1);
    const pad = (cells: string[]) => [...cells, ...Array<string>(width - cells.length).fill('')];
    const row = (cells: string[]) => `| ${pad(cells).join(' | ')} |`;
    return [row(header), row(Array<string>(width).fill('---')), ...lines.map(row)].join('\n');
  }
}

/** The header texts of a rendered table: its first row when all its cells are header cells. */
function sourceHeader(table: Element): Element[] | null {
  const first = table.querySelector('tr');
  const cells = first ? Array.from(first.children).filter((c) => c.tagName === 'TD' || c.tagName === 'TH') : [];
  return cells.length > 0 && cells.every((c) => c.tagName === 'TH') ? cells : null;
}

export function selectionToMarkdown(input: Range): { text: string; images: SelectionImage[] } {
  const range = input.cloneRange();
  // The tables the selection touches keep their header for the copy.
  const ancestor = elementOf(range.commonAncestorContainer);
  const around = ancestor?.closest('table');
  const touched = around ? [around] : Array.from(ancestor?.querySelectorAll('table') ?? []).filter((t) => range.intersectsNode(t));
  const startFormula = formulaAround(range.startContainer);
  if (startFormula) range.setStartBefore(startFormula);
  const endFormula = formulaAround(range.endContainer);
  if (endFormula) range.setEndAfter(endFormula);

  const fragment = range.cloneContents();
  const meaningful = Array.from(fragment.childNodes).filter((n) => n.nodeType === Node.ELEMENT_NODE || (n.nodeValue ?? '').trim() !== '');
  const onlyCells = meaningful.length > 0 && meaningful.every((n) => n.nodeType === Node.ELEMENT_NODE && ['TD', 'TH'].includes((n as Element).tagName));
  let root: Node = fragment;
  if (onlyCells) {
    const tr = document.createElement('tr');
    tr.append(fragment);
    const table = document.createElement('table');
    table.append(tr);
    root = table;
  } else if (fragment.querySelector('tr') && !fragment.querySelector('table')) {
    const table = document.createElement('table');
    table.append(fragment);
    root = table;
  }

  const writer = new Writer(() => {
    for (const table of touched) {
      const cells = sourceHeader(table);
      if (cells) return cells.map((c) => writer.cell(c));
    }
    return null;
  });
  const text = writer
    .node(root)
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  return { text, images: writer.images };
}

const IMAGE = /!\[([^\]]*)\]\((?:<([^>\n]*)>|([^\s)]+))(?:\s+(?:"[^"]*"|'[^']*'))?\s*\)/g;

/** The images of a Markdown text written as `![alt](src)` or `![alt](<src>)`, in order. */
export function markdownImages(text: string): { alt: string; src: string }[] {
  return Array.from(text.matchAll(IMAGE), (m) => ({ alt: m[1], src: m[2] ?? m[3] }));
}
