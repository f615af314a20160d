// What the new-tab menu makes of typed text: a web address when it looks like
// one, else a web search. The search service is Google's result page
// ("/search?q="); `searchWordsOf` recognises the same pages. Nothing here throws.

const SEARCH_ORIGIN = 'https://www.google.com';
const SEARCH_HOSTS = new Set(['www.google.com', 'google.com']);

// "localhost", or two or more dot-separated labels whose last starts with a
// letter; then an optional port and an optional path, query or fragment.
const BARE_HOST = /^(?:localhost|(?:[A-Za-z0-9_-]+\.)+[A-Za-z][A-Za-z0-9_-]*)(?::\d+)?(?:[/?#].*)?$/;

function webUrl(text: string): URL | null {
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
  } catch {
    return null;
  }
}

/** The normalised http(s) address the text names, or null (empty text, white space inside, no address). */
export function normalizeAddress(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '' || /\s/.test(trimmed)) return null;
  let candidate: string;
  if (/^https?:\/\//i.test(trimmed)) candidate = trimmed;
  else if (BARE_HOST.test(trimmed)) candidate = `https://${trimmed}`;
  else return null;
  return webUrl(candidate)?.href ?? null;
}

/** The search page for the trimmed words. */
export function webSearchAddress(words: string): string {
  return `${SEARCH_ORIGIN}/search?q=${encodeURIComponent(words.trim())}`;
}

export function addressOrSearch(text: string): string {
  return normalizeAddress(text) ?? webSearchAddress(text);
}

/** The address's host without a leading "www.", or the text itself when it is no address. */
export function displayHost(url: string): string {
  try {
    return new URL(url).host.replace(/^www\./i, '');
  } catch {
    return url;
  }
}

/** The searched words when the address is a result page of the search service, else null. */
export function searchWordsOf(url: string): string | null {
  const parsed = webUrl(url);
  if (!parsed || !SEARCH_HOSTS.has(parsed.hostname.toLowerCase()) || parsed.pathname !== '/search') return null;
  const words = parsed.searchParams.get('q');
  return words && words.trim() ? words : null;
}
