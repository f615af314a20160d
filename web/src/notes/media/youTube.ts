// YouTube links as notes write them, and the privacy-enhanced address that embeds
// them. Nothing here throws: anything that is not a video link gives null.

export interface YouTubeVideo {
  /** 11 characters of A-Z, a-z, 0-9, "_" and "-". */
  id: string;
  /** Whole seconds; 0 when the link names no start. */
  start: number;
}

const ID = /^[A-Za-z0-9_-]{11}$/;
const SHORT_HOSTS = new Set(['youtu.be', 'www.youtu.be']);
const MAIN_DOMAINS = ['youtube.com', 'youtube-nocookie.com'];
const SUBDOMAINS = ['', 'www.', 'm.', 'music.'];
const MAIN_HOSTS = new Set(MAIN_DOMAINS.flatMap((domain) => SUBDOMAINS.map((sub) => sub + domain)));
const SECOND_SEGMENT = new Set(['shorts', 'embed', 'live', 'v']);

/** "90", "90s" or h/m/s parts in that order ("1h2m3s"); anything else is 0. */
function readStart(text: string | null): number {
  if (!text) return 0;
  const plain = /^(\d+)s?$/.exec(text);
  if (plain) return Number(plain[1]);
  const parts = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?$/.exec(text);
  if (!parts || (!parts[1] && !parts[2] && !parts[3])) return 0;
  return Number(parts[1] ?? 0) * 3600 + Number(parts[2] ?? 0) * 60 + Number(parts[3] ?? 0);
}

/** The video a link points to, or null. */
export function parseYouTubeLink(text: string): YouTubeVideo | null {
  const trimmed = text.trim();
  if (trimmed === '' || /\s/.test(trimmed)) return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  const host = url.hostname.toLowerCase();
  const segments = url.pathname.split('/').filter((segment) => segment !== '');
  let id: string | null | undefined = null;
  if (SHORT_HOSTS.has(host)) id = segments[0];
  else if (MAIN_HOSTS.has(host)) {
    if (segments[0] === 'watch') id = url.searchParams.get('v');
    else if (segments[0] !== undefined && SECOND_SEGMENT.has(segments[0])) id = segments[1];
  }
  if (!id || !ID.test(id)) return null;
  const params = url.searchParams;
  return { id, start: readStart(params.has('t') ? params.get('t') : params.get('start')) };
}

/** The no-cookie embed address, with "?start=" when the start is above 0. */
export function youTubeEmbedAddress(video: YouTubeVideo): string {
  const base = `https://www.youtube-nocookie.com/embed/${video.id}`;
  return video.start > 0 ? `${base}?start=${video.start}` : base;
}
