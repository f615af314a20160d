// What kind of file a path names, by its extension, and how the tree, the tabs
// and the readers name it. Kinds "slides" and "other" cannot be shown.
import { displayHost, searchWordsOf } from './addresses';
import { webIdOf } from './tabKeys';
import type { WebRecord } from './tabStorage';

export type CodeLanguage = 'python' | 'javascript' | 'typescript' | 'json' | 'bash' | 'c' | 'cpp' | 'csharp';
export type TextKind = { kind: 'markdown' } | { kind: 'plain' } | { kind: 'code'; language: CodeLanguage };

export type FileKind =
  | 'note'
  | 'drawing'
  | 'text'
  | 'code'
  | 'image'
  | 'video'
  | 'audio'
  | 'pdf'
  | 'word'
  | 'sheet'
  | 'csv'
  | 'slides'
  | 'web'
  | 'other';

const CODE: Record<string, CodeLanguage> = {
  py: 'python',
  pyw: 'python',
  js: 'javascript',
  mjs: 'javascript',
  cjs: 'javascript',
  jsx: 'javascript',
  ts: 'typescript',
  mts: 'typescript',
  cts: 'typescript',
  tsx: 'typescript',
  json: 'json',
  jsonc: 'json',
  sh: 'bash',
  bash: 'bash',
  zsh: 'bash',
  c: 'c',
  h: 'cpp',
  cpp: 'cpp',
  cc: 'cpp',
  cxx: 'cpp',
  hpp: 'cpp',
  hh: 'cpp',
  hxx: 'cpp',
  cs: 'csharp',
};

const BY_EXTENSION: ReadonlyArray<[FileKind, readonly string[]]> = [
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg']],
  ['video', ['mp4', 'm4v', 'webm', 'mov']],
  ['audio', ['mp3', 'm4a', 'aac', 'wav', 'ogg', 'oga', 'opus', 'flac']],
  ['pdf', ['pdf']],
  ['word', ['docx', 'odt']],
  ['sheet', ['xlsx']],
  ['csv', ['csv']],
  ['slides', ['pptx']],
  ['web', ['mhtml', 'mht']],
];

/** The extension after the last ".", lower-cased; "" without one. */
export function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function textKind(path: string): TextKind | null {
  const ext = extensionOf(path);
  if (ext === 'md' || ext === 'markdown') return { kind: 'markdown' };
  if (ext === 'txt' || ext === 'srt' || ext === 'vtt') return { kind: 'plain' };
  const language = Object.hasOwn(CODE, ext) ? CODE[ext] : undefined;
  return language ? { kind: 'code', language } : null;
}

/** The name the agent's file-version filter and the note tabs use. */
export const textKindOf = textKind;

export const isHtmlPage = (path: string): boolean => /\.html?$/i.test(path);
export const isDrawing = (path: string): boolean => /\.excalidraw$/i.test(path);

export function fileKind(path: string): FileKind {
  const text = textKind(path);
  if (text?.kind === 'markdown') return 'note';
  if (isDrawing(path)) return 'drawing';
  if (text?.kind === 'plain') return 'text';
  if (text?.kind === 'code' || isHtmlPage(path)) return 'code';
  const ext = extensionOf(path);
  return BY_EXTENSION.find(([, extensions]) => extensions.includes(ext))?.[0] ?? 'other';
}

/** Whether the sources view can show the kind at all. */
export const isShowable = (kind: FileKind): boolean => kind !== 'slides' && kind !== 'other';

/** The last path component without ".md" or ".markdown", then without ".excalidraw". */
export function fileDisplayName(path: string): string {
  return path
    .slice(path.lastIndexOf('/') + 1)
    .replace(/\.(md|markdown)$/i, '')
    .replace(/\.excalidraw$/i, '');
}

/** A tab's label: a file's display name; a web tab's title, else its search words, else its host. */
export function tabLabel(key: string, web: Record<string, WebRecord>): string {
  const id = webIdOf(key);
  if (id === null) return fileDisplayName(key);
  const record = Object.hasOwn(web, id) ? web[id] : undefined;
  if (!record) return '';
  return record.title || searchWordsOf(record.url) || displayHost(record.url);
}

/** A tab's tooltip: the address of a web tab, the key of a file. */
export function tabTooltip(key: string, web: Record<string, WebRecord>): string {
  const id = webIdOf(key);
  return id === null ? key : (web[id]?.url ?? '');
}
