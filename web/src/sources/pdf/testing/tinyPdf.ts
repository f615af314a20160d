// Small PDFs written by hand for tests, and pdf.js's legacy build to open them
// (Node lacks functions the modern build calls).
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';

export interface TinyPage {
  width: number;
  height: number;
  /** Text drawn at (72, 72) when given. */
  text?: string;
}

/** A PDF with the pages, a named destination "second" to page 2 when there is one, and an outline when asked. */
export function tinyPdf(pages: readonly TinyPage[], outline = false): Uint8Array {
  const objects: string[] = [];
  const pageIds = pages.map((_, i) => 4 + i * 2);
  const kids = pageIds.map((id) => `${id} 0 R`).join(' ');
  const outlineId = 4 + pages.length * 2;
  const names = pages.length > 1 ? ` /Names << /Dests << /Names [(second) [${pageIds[1]} 0 R /XYZ 0 0 0]] >> >>` : '';
  objects[1] = `<< /Type /Catalog /Pages 2 0 R${names}${outline ? ` /Outlines ${outlineId} 0 R` : ''} >>`;
  objects[2] = `<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`;
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
  pages.forEach((page, i) => {
    const stream = page.text ? `BT /F1 12 Tf 72 72 Td (${page.text}) Tj ET` : '';
    objects[pageIds[i]] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${page.width} ${page.height}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${pageIds[i] + 1} 0 R >>`;
    objects[pageIds[i] + 1] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  });
  if (outline) {
    // Three entries: by reference to page 1, by name to page 2, and by a bare page number (index 2).
    const [a, b, c] = [outlineId + 1, outlineId + 2, outlineId + 3];
    objects[outlineId] = `<< /Type /Outlines /First ${a} 0 R /Last ${c} 0 R /Count 3 >>`;
    objects[a] = `<< /Title (  One  ) /Parent ${outlineId} 0 R /Next ${b} 0 R /Dest [${pageIds[0]} 0 R /Fit] >>`;
    objects[b] = `<< /Title (Two) /Parent ${outlineId} 0 R /Prev ${a} 0 R /Next ${c} 0 R /Dest (second) >>`;
    objects[c] = `<< /Title (Three) /Parent ${outlineId} 0 R /Prev ${b} 0 R /Dest [2 /Fit] >>`;
  }
  let body = '%PDF-1.7\n';
  const offsets: number[] = [];
  for (let id = 1; id < objects.length; id += 1) {
    offsets[id] = body.length;
    body += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xref = body.length;
  body += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let id = 1; id < objects.length; id += 1) body += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(body);
}

export async function openTinyPdf(bytes: Uint8Array) {
  return pdfjs.getDocument({ data: bytes, isEvalSupported: false, verbosity: 0 }).promise;
}
