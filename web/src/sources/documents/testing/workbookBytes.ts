// Small Excel packages for reader tests, written part by part.
import { zipBytes } from './zipBytes';

const NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';

export interface WorkbookSpec {
  sheets: { name: string; rows: string; state?: string; before?: string; after?: string }[];
  shared?: string[];
  date1904?: boolean;
  /** cellXfs' numFmtIds in order, and custom codes by id. */
  xfs?: number[];
  numFmts?: Record<number, string>;
}

export function workbookBytes(spec: WorkbookSpec): Uint8Array {
  const sheets = spec.sheets
    .map((s, i) => `<sheet name="${s.name}" sheetId="${i + 1}" r:id="rId${i + 1}"${s.state ? ` state="${s.state}"` : ''}/>`)
    .join('');
  const rels = spec.sheets
    .map((_s, i) => `<Relationship Id="rId${i + 1}" Type="worksheet" Target="worksheets/sheet${i + 1}.xml"/>`)
    .join('');
  const numFmts = Object.entries(spec.numFmts ?? {})
    .map(([id, code]) => `<numFmt numFmtId="${id}" formatCode="${code}"/>`)
    .join('');
  const xfs = (spec.xfs ?? [0]).map((id) => `<xf numFmtId="${id}"/>`).join('');
  return zipBytes([
    {
      name: 'xl/workbook.xml',
      data: `<workbook ${NS}><workbookPr${spec.date1904 ? ' date1904="1"' : ''}/><sheets>${sheets}</sheets></workbook>`,
    },
    {
      name: 'xl/_rels/workbook.xml.rels',
      data: `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rels}</Relationships>`,
    },
    { name: 'xl/sharedStrings.xml', data: `<sst ${NS}>${(spec.shared ?? []).map((s) => `<si>${s}</si>`).join('')}</sst>` },
    { name: 'xl/styles.xml', data: `<styleSheet ${NS}><numFmts>${numFmts}</numFmts><cellXfs>${xfs}</cellXfs></styleSheet>` },
    ...spec.sheets.map((s, i) => ({
      name: `xl/worksheets/sheet${i + 1}.xml`,
      data: `<worksheet ${NS}>${s.before ?? ''}<sheetData>${s.rows}</sheetData>${s.after ?? ''}</worksheet>`,
    })),
  ]);
}
