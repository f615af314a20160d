// The program's own rendering of Excel cell numbers under their format code:
// dates always as YYYY-MM-DD, times 24-hour unless the code asks for AM/PM,
// elapsed hours, percentages, exponents and grouped fixed numbers. Only the
// code's first section counts. Nothing here throws.

/** Built-in format codes by id; ids not listed have no code. */
export const BUILT_IN_FORMATS: Record<number, string> = (() => {
  const table: Record<number, string> = {
    1: '0', 2: '0.00', 3: '#,##0', 4: '#,##0.00',
    9: '0%', 10: '0.00%', 11: '0.00E+00',
    14: 'yyyy-mm-dd', 15: 'd-mmm-yy', 16: 'd-mmm', 17: 'mmm-yy',
    18: 'h:mm AM/PM', 19: 'h:mm:ss AM/PM', 20: 'h:mm', 21: 'h:mm:ss', 22: 'yyyy-mm-dd h:mm',
    45: 'mm:ss', 46: '[h]:mm:ss', 47: 'mm:ss.0',
  };
  for (const id of [27, 28, 29, 30, 31, 34, 35, 36, 50, 51, 52, 53, 54, 57, 58]) table[id] = 'yyyy-mm-dd';
  for (const id of [32, 33, 55, 56]) table[id] = 'h:mm:ss';
  return table;
})();

const DAY_MS = 86_400_000;
const DAY_ZERO = Date.UTC(1899, 11, 31);

/** The first section with quoted text, brackets, escapes and fillers taken out. */
function testedPart(section: string): string {
  return section.replace(/"[^"]*"?|\[[^\]]*\]?|\\.|[_*]./g, '');
}

const two = (n: number) => String(n).padStart(2, '0');

function dateText(days: number, date1904: boolean): string {
  let day = days;
  if (date1904) day += 1461;
  else if (day >= 60) day -= 1;
  const d = new Date(DAY_ZERO + day * DAY_MS);
  return `${String(d.getUTCFullYear()).padStart(4, '0')}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

function timeText(seconds: number, withSeconds: boolean, twelveHour: boolean): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  const tail = `${two(m)}${withSeconds ? `:${two(s)}` : ''}`;
  if (!twelveHour) return `${two(h)}:${tail}`;
  return `${h % 12 === 0 ? 12 : h % 12}:${tail} ${h < 12 ? 'AM' : 'PM'}`;
}

function grouped(fixed: string): string {
  const [whole, fraction] = fixed.split('.');
  const sign = whole.startsWith('-') ? '-' : '';
  const digits = whole.slice(sign.length).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return `${sign}${digits}${fraction === undefined ? '' : `.${fraction}`}`;
}

export function formatNumber(value: number, code: string, date1904 = false): string {
  if (!Number.isFinite(value)) return '';
  const section = code.split(';')[0];
  if (/\[h+\]/i.test(section)) {
    const total = Math.round(Math.abs(value) * 86_400);
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const withSeconds = /s/i.test(testedPart(section));
    return `${value < 0 ? '-' : ''}${h}:${two(m)}${withSeconds ? `:${two(total % 60)}` : ''}`;
  }
  const tested = testedPart(section);
  const lower = tested.toLowerCase();
  const isDate = /[dy]/.test(lower);
  const isTime = /[hs]/.test(lower);
  if (isDate || isTime) {
    const total = Math.round(value * 86_400);
    const days = Math.floor(total / 86_400);
    const seconds = total - days * 86_400;
    const time = timeText(seconds, lower.includes('s'), /am\/pm|a\/p/.test(lower));
    if (isDate && isTime) return `${dateText(days, date1904)} ${time}`;
    return isDate ? dateText(days, date1904) : time;
  }
  const decimals = /\.(0*)/.exec(tested)?.[1].length ?? 0;
  if (/E[+-]/i.test(tested)) return value.toExponential(decimals).toUpperCase();
  if (tested.includes('%')) return `${(value * 100).toFixed(decimals)}%`;
  if (decimals > 0 || tested.includes('#,##0') || tested.trim() === '0') {
    const fixed = value.toFixed(decimals);
    return tested.includes(',') ? grouped(fixed) : fixed;
  }
  return String(Number(value.toPrecision(15)));
}
