import { describe, expect, it, vi } from 'vitest';

import { clearPage, onPageRequest, requestPage, takePage } from './pdfGoto';

describe('pdfGoto', () => {
  it('hands a request to listeners once and lets a withdrawal spare a newer request', () => {
    const heard = vi.fn();
    const stop = onPageRequest(heard);
    requestPage('a.pdf', 4);
    expect(heard).toHaveBeenCalledWith('a.pdf');
    expect(takePage('a.pdf')).toBe(4);
    expect(takePage('a.pdf')).toBeUndefined();

    requestPage('a.pdf', 5);
    clearPage('a.pdf', 4);
    expect(takePage('a.pdf')).toBe(5);
    requestPage('a.pdf', 6);
    clearPage('a.pdf', 6);
    expect(takePage('a.pdf')).toBeUndefined();

    stop();
    requestPage('b.pdf', 1);
    expect(heard).toHaveBeenCalledTimes(3);
    clearPage('b.pdf');
  });
});
