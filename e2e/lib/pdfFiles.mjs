// PDFs made at test time: Ghostscript's ps2pdf from PostScript written here,
// with an outline by pdfmark, and an image-only page whose picture ImageMagick
// draws (its PDF writer is shut by the system policy, so the raw pixels are
// wrapped in PostScript).
import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function ps2pdf(ps, out) {
  const dir = mkdtempSync(join(tmpdir(), 'zemro-ps-'));
  writeFileSync(join(dir, 'in.ps'), ps);
  execFileSync('ps2pdf', [join(dir, 'in.ps'), out]);
  rmSync(dir, { recursive: true, force: true });
}

const esc = (s) => s.replace(/[()\\]/g, (c) => `\\${c}`);

/**
 * A text PDF of `pages` letter pages: each page's first line at its top and its
 * last line at its bottom, so a selection can run across a page break, and
 * `lines` lines of text between them; `outline` entries [title, page] become its
 * outline.
 */
export function textPdf(out, { pages = 12, outline = [], lines = 0 } = {}) {
  let ps = '%!PS\n<< /PageSize [612 792] >> setpagedevice\n';
  for (const [title, page] of outline) ps += `[/Title (${esc(title)}) /Page ${page} /OUT pdfmark\n`;
  for (let p = 1; p <= pages; p += 1) {
    ps += '/Helvetica findfont 14 scalefont setfont\n';
    ps += `72 740 moveto (Top line of page ${p}) show\n`;
    ps += `72 400 moveto (Middle of page ${p}) show\n`;
    ps += '/Helvetica findfont 10 scalefont setfont\n';
    for (let l = 0; l < lines; l += 1) ps += `72 ${720 - l * 16} moveto (Line ${l + 1} of page ${p}: words of a text that fills the page from its top to its bottom.) show\n`;
    ps += '/Helvetica findfont 14 scalefont setfont\n';
    ps += `72 60 moveto (Bottom line of page ${p}) show\nshowpage\n`;
  }
  ps2pdf(ps, out);
}

/** A one-page PDF holding nothing but a picture. */
export function imageOnlyPdf(out) {
  const dir = mkdtempSync(join(tmpdir(), 'zemro-img-'));
  const raw = join(dir, 'g.raw');
  execFileSync('convert', ['-size', '200x250', 'xc:white', '-fill', 'black', '-draw', 'rectangle 20,20 180,60', '-depth', '8', `gray:${raw}`]);
  const hex = readFileSync(raw).toString('hex');
  rmSync(dir, { recursive: true, force: true });
  ps2pdf(`%!PS\n<< /PageSize [400 500] >> setpagedevice\n400 500 scale\n200 250 8 [200 0 0 -250 0 250] {<${hex}>} image\nshowpage\n`, out);
}

/** A sparse file of the size that begins like a PDF. */
export function sparsePdf(out, size) {
  const fd = openSync(out, 'w');
  writeSync(fd, Buffer.from('%PDF-1.4\n'), 0, 9, 0);
  writeSync(fd, Buffer.from('\n'), 0, 1, size - 1);
  closeSync(fd);
}
