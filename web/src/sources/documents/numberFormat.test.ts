import { describe, expect, it } from 'vitest';
import { BUILT_IN_FORMATS, formatNumber } from './numberFormat';

describe('formatNumber', () => {
  it.each([
    ['a d-mmm-yy date', 45356, 'd-mmm-yy', '2024-03-05'],
    ['a quarter day on a 12-hour clock', 0.25, 'h:mm AM/PM', '6:00 AM'],
    ['midnight on a 12-hour clock', 0, 'h:mm:ss AM/PM', '12:00:00 AM'],
    ['an afternoon on a 24-hour clock', 0.75, 'h:mm', '18:00'],
    ['grouped decimals', 1234.5, '#,##0.00', '1,234.50'],
    ['negative grouped', -1234567.891, '#,##0.0', '-1,234,567.9'],
    ['serial 59 in 1900', 59, 'yyyy-mm-dd', '1900-02-28'],
    ['serial 60 in 1900, the day that never was', 60, 'yyyy-mm-dd', '1900-02-28'],
    ['serial 61 in 1900', 61, 'yyyy-mm-dd', '1900-03-01'],
    ['date and time', 45356.5, 'yyyy-mm-dd h:mm', '2024-03-05 12:00'],
    ['time rounded to the second across midnight', 45356.999999, 'yyyy-mm-dd hh:mm:ss', '2024-03-06 00:00:00'],
    ['elapsed hours', 1.5, '[h]:mm:ss', '36:00:00'],
    ['negative elapsed hours', -0.5, '[h]:mm', '-12:00'],
    ['a percentage', 0.1234, '0.0%', '12.3%'],
    ['an exponent', 12345, '0.00E+00', '1.23E+4'],
    ['an integer', 2.5, '0', '3'],
    ['only the first section counts', -3, '0.00;(0.00)', '-3.00'],
    ['quoted d and y are not a date', 5, '0.0" days"', '5.0'],
    ['a bracketed colour is not a time', 7, '[Red]0', '7'],
    ['General cuts to 15 digits', 0.1 + 0.2, 'General', '0.3'],
    ['no code at all', 1234.5, '', '1234.5'],
    ['not finite', Number.NaN, '0.00', ''],
  ])('%s', (_name, value, code, text) => {
    expect(formatNumber(value, code)).toBe(text);
  });

  it('adds the 1904 system’s four years and knows no leap-day gap there', () => {
    expect(formatNumber(0, 'yyyy-mm-dd', true)).toBe('1904-01-01');
    expect(formatNumber(60, 'yyyy-mm-dd', true)).toBe('1904-03-01');
  });

  it.each([
    [14, '2024-03-05'],
    [15, '2024-03-05'],
    [22, '2024-03-05 00:00'],
    [32, '00:00:00'],
    [3, '45,356'],
  ])('built-in format %i', (id, text) => {
    expect(formatNumber(45356, BUILT_IN_FORMATS[id])).toBe(text);
  });
});
