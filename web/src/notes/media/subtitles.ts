// Subtitle files (WebVTT and SRT) read into cues, and cues written back as WebVTT
// or as a plain transcript. The agent's file tool uses these too, so nothing here
// touches React or the page. Nothing here throws: unreadable blocks are skipped.

/** One subtitle line, times in seconds. */
export interface Cue {
  start: number;
  end: number;
  text: string;
}

// Hours optional and of any length; minutes and seconds one or two digits;
// a fraction of one to three digits after "." or ",".
const TIME = /^(?:(\d+):)?(\d{1,2}):(\d{1,2})(?:[.,](\d{1,3}))?$/;

const TAG = /<\/?(?:b|i|u|s|c|v|lang|ruby|rt|font)(?:[\s.][^>]*)?>|<\d+(?::\d+){1,2}(?:[.,]\d+)?>/gi;

const ENTITIES: Record<string, string> = {
  amp: '&',
  lt: '<',
  gt: '>',
  nbsp: ' ',
  quot: '"',
  apos: "'",
  lrm: '',
  rlm: '',
};

function readTime(text: string): number | null {
  const match = TIME.exec(text.trim());
  if (!match) return null;
  const [, hours, minutes, seconds, fraction] = match;
  const millis = fraction ? Number(fraction.padEnd(3, '0')) : 0;
  return Number(hours ?? 0) * 3600 + Number(minutes) * 60 + Number(seconds) + millis / 1000;
}

function cueLine(line: string): string {
  return line
    .replace(TAG, '')
    .replace(/&([a-z]+);/gi, (whole, name: string) => ENTITIES[name.toLowerCase()] ?? whole)
    .trim();
}

function readBlock(block: string): Cue | null {
  const lines = block.split('\n');
  const at = lines.findIndex((line) => line.includes('-->'));
  if (at < 0) return null;
  const timing = lines[at];
  const arrow = timing.indexOf('-->');
  const start = readTime(timing.slice(0, arrow));
  const end = readTime(timing.slice(arrow + 3).trim().split(/\s+/)[0] ?? '');
  if (start === null || end === null) return null;
  const text = lines
    .slice(at + 1)
    .map(cueLine)
    .filter((line) => line !== '')
    .join(' ');
  return text === '' ? null : { start, end, text };
}

/** The cues of a WebVTT or SRT text in file order; headers, notes, style blocks and broken blocks fall away. */
export function parseSubtitles(text: string): Cue[] {
  const normal = text.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
  const cues: Cue[] = [];
  for (const block of normal.split(/\n{2,}/)) {
    const cue = readBlock(block);
    if (cue) cues.push(cue);
  }
  return cues;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "m:ss", or "h:mm:ss" from one hour; whole seconds, negatives as 0. */
export function formatCueTime(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = whole % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${minutes}:${two(rest)}`;
}

/** The index of the cue showing at `time`, or -1; cues are taken as sorted by start. */
export function cueAt(cues: readonly Cue[], time: number): number {
  let low = 0;
  let high = cues.length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (cues[middle].start <= time) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found >= 0 && time < cues[found].end ? found : -1;
}

function vttTime(seconds: number): string {
  const millis = Math.max(0, Math.round(seconds * 1000));
  const hours = Math.floor(millis / 3_600_000);
  const minutes = Math.floor((millis % 3_600_000) / 60_000);
  const secs = Math.floor((millis % 60_000) / 1000);
  return `${two(hours)}:${two(minutes)}:${two(secs)}.${String(millis % 1000).padStart(3, '0')}`;
}

const escapeCue = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** A WebVTT file of the cues, ending with a line break. */
export function cuesToWebVtt(cues: readonly Cue[]): string {
  const blocks = cues.map((cue) => `${vttTime(cue.start)} --> ${vttTime(cue.end)}\n${escapeCue(cue.text)}`);
  return ['WEBVTT', ...blocks].join('\n\n') + '\n';
}

/** One "[m:ss] text" line per cue. */
export function cuesToTranscript(cues: readonly Cue[]): string {
  return cues.map((cue) => `[${formatCueTime(cue.start)}] ${cue.text}`).join('\n');
}
