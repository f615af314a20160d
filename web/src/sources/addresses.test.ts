import { describe, expect, it } from 'vitest';

import { addressOrSearch, displayHost, normalizeAddress, searchWordsOf, webSearchAddress } from './addresses';

describe('normalizeAddress', () => {
  it.each([
    ['localhost:3000', 'https://localhost:3000/'],
    ['  example.com/x ', 'https://example.com/x'],
    ['sub.my_host-1.org?q=1#top', 'https://sub.my_host-1.org/?q=1#top'],
    ['HTTP://Example.COM/A', 'http://example.com/A'],
    ['https://example.com:8080', 'https://example.com:8080/'],
    ['two words', null],
    ['', null],
    ['example', null],
    ['1.2.3.4', null],
    ['ftp://example.com', null],
    ['https://', null],
    ['example.com:port', null],
  ])('%j → %j', (text, want) => {
    expect(normalizeAddress(text)).toBe(want);
  });
});

describe('search and display', () => {
  it('searches what is no address, and reads the words back from the result page', () => {
    const search = webSearchAddress(' two words & more ');
    expect(search).toBe('https://www.google.com/search?q=two%20words%20%26%20more');
    expect(addressOrSearch('two words & more')).toBe(search);
    expect(addressOrSearch('example.com')).toBe('https://example.com/');
    expect(searchWordsOf(search)).toBe('two words & more');
    expect(searchWordsOf('https://www.google.com/maps?q=x')).toBeNull();
    expect(searchWordsOf('https://example.com/search?q=x')).toBeNull();
  });

  it.each([
    ['https://www.example.com/a', 'example.com'],
    ['http://localhost:3000/', 'localhost:3000'],
    ['not a url', 'not a url'],
  ])('displayHost(%j) is %j', (url, want) => {
    expect(displayHost(url)).toBe(want);
  });
});
