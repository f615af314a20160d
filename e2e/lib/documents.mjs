// Driving the document tabs: cells of a sheet or CSV grid and the CSV editor.
import { doubleClick, fill, press, shown } from './ui.mjs';

const ENTER = '\uE007';

/** The selector of a grid cell, 0-based. */
export const gridCell = (row, col) => `.zs-doc-table tr[data-row="${row}"] td[data-col="${col}"]`;

/** The grid's cell texts, row by row, as drawn. */
export const gridTexts = (app) =>
  app.exec('return [...document.querySelectorAll(".zs-doc-table tbody tr")].map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent))');

/** Opens a cell's editor with a real double-click, types the text and presses Enter. */
export async function editCell(app, row, col, text) {
  await shown(app, gridCell(row, col));
  const point = await app.exec(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };',
    [gridCell(row, col)],
  );
  await doubleClick(app, point);
  await shown(app, 'textarea.zs-doc-field');
  await fill(app, 'textarea.zs-doc-field', text);
  await press(app, ENTER);
  await app.waitFor(async () => !(await app.exec('return !!document.querySelector("textarea.zs-doc-field")')), { what: 'the cell editor closed' });
}
