// Selection quotes: passages sent to the agent from a page, a file or a web tab,
// shown above the agent's message box and sent with the next message. Images in
// a page selection are handed to the agent as workspace files.
import { useSyncExternalStore } from 'react';
import { create } from 'zustand';

import { invoke } from '../../desktop/ipc';
import { agentLayer, onNeighbourRegistered, sourcesTabStore, type AgentSetupState } from '../neighbours';

export const QUOTE_LIMIT = 4_000;

export type QuoteSource =
  | { source: 'page'; pageId: string; title: string }
  | { source: 'file'; path: string }
  | { source: 'web'; url: string; title: string };

export type QuoteInput = QuoteSource & {
  text: string;
  /** Empty, or `page` with a PDF page number, or a reader's position. */
  locator: Record<string, unknown>;
};

export type Quote = QuoteInput & { id: string };

interface QuoteState {
  quotes: Quote[];
  add: (quote: QuoteInput, options?: { lines?: boolean }) => void;
  remove: (id: string) => void;
  clear: () => void;
}

/**
 * Quoted text with its lines kept: line breaks unified, runs of blanks inside
 * prose folded (fenced code keeps its spacing), at most one empty line in a row.
 */
export function normalizeQuoteLines(text: string): string {
  const lines = text.replace(/\r\n?/g, '\n').replace(/\u00a0/g, ' ').split('\n');
  let fenced = false;
  const out = lines.map((line) => {
    const fence = /^\s*(```|~~~)/.test(line);
    if (fence) fenced = !fenced;
    if (fence || fenced) return line.replace(/[ \t]+$/, '');
    const lead = /^[ \t]*/.exec(line)![0];
    return lead + line.slice(lead.length).replace(/[ \t]+/g, ' ').replace(/ $/, '');
  });
  const joined = out
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .replace(/^\n+/, '')
    .trimEnd();
  return joined.includes('\n') ? joined : joined.trim();
}

function newId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `q${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;
}

export const quoteStore = create<QuoteState>((set) => ({
  quotes: [],
  add(quote, options = {}) {
    const normalized = options.lines ? normalizeQuoteLines(quote.text) : quote.text.replace(/\s+/g, ' ').trim();
    const text = normalized.slice(0, QUOTE_LIMIT);
    if (text.trim() === '') return;
    set((s) => ({ quotes: [...s.quotes, { ...quote, text, id: newId() }] }));
  },
  remove: (id) => set((s) => ({ quotes: s.quotes.filter((q) => q.id !== id) })),
  clear: () => set({ quotes: [] }),
}));

// ---- Images ----

export interface AskImage {
  src: string;
  alt: string;
  /** A file of the open workspace, when the image is one. */
  path?: string;
}

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|svg|bmp|avif|ico)$/i;

/** The file name an image of a selection is attached under. */
export function askImageFileName(image: Pick<AskImage, 'src' | 'alt'>, mediaType: string): string {
  const subtype = mediaType.split(';')[0].split('/')[1]?.trim().toLowerCase() ?? '';
  let ext = subtype.replace(/\+.*$/, '');
  if (ext === 'jpeg') ext = 'jpg';
  if (!ext) ext = 'png';

  if (!image.src.startsWith('data:')) {
    const bare = image.src.replace(/[?#].*$/, '');
    let name = bare.slice(bare.lastIndexOf('/') + 1);
    try {
      name = decodeURIComponent(name);
    } catch {
      // Kept as written.
    }
    if (IMAGE_NAME.test(name)) return name;
  }

  const base =
    (image.alt ?? '')
      .trim()
      .replace(/[\\/:*?"<>|]+/g, ' ')
      .replace(/\s+/g, '-')
      .slice(0, 60) || 'image';
  return `${base}.${ext}`;
}

function mention(path: string): void {
  sourcesTabStore()?.getState().mention(path);
}

interface StagingSummary {
  count: number;
}

/** Workspace images are mentioned as they are; others are made into files and attached to the workspace. */
export async function attachAskImages(images: AskImage[]): Promise<void> {
  const files: File[] = [];
  for (const image of images) {
    if (image.path) {
      mention(image.path);
      continue;
    }
    try {
      const response = await fetch(image.src);
      const blob = await response.blob();
      const type = blob.type || response.headers.get('content-type') || '';
      if (!type.startsWith('image/')) continue;
      files.push(new File([blob], askImageFileName(image, type), { type }));
    } catch (error) {
      console.warn('[ask] image not read', image.src.slice(0, 80), error);
    }
  }
  if (files.length === 0) return;
  try {
    for (const [index, file] of files.entries()) {
      await invoke('stage_pasted', new Uint8Array(await file.arrayBuffer()), {
        headers: { 'x-name': encodeURIComponent(file.name), 'x-index': String(index) },
      });
    }
    const summary = await invoke<StagingSummary | null>('check_attachments');
    if (!summary || !(summary.count > 0)) return;
    const result = await invoke<{ copied?: string[] } | null>('attach_pending', { onConflict: 'keepBoth' });
    for (const path of result?.copied ?? []) mention(path);
  } catch (error) {
    console.warn('[ask] images not attached', error);
  }
}

// ---- Asking about a page ----

export interface PageAsk {
  pageId: string;
  title: string;
  text: string;
  images?: AskImage[];
}

/** Adds the passage as a page quote and hands its images over without waiting. */
export function askAboutPage({ pageId, title, text, images = [] }: PageAsk): void {
  quoteStore.getState().add({ source: 'page', pageId, title, text, locator: {} }, { lines: true });
  if (images.length > 0) void attachAskImages(images);
}

/** Asking is offered once the agent is set up and not every listed provider is missing. */
export function askAllowed(state: AgentSetupState | null): boolean {
  if (!state?.setupDone) return false;
  const providers = state.providers;
  return !(Array.isArray(providers) && providers.length > 0 && providers.every((p) => !p.installed));
}

function subscribeAgent(onChange: () => void): () => void {
  let stopStore = agentLayer()?.store.subscribe(onChange);
  const stopRegistry = onNeighbourRegistered(() => {
    stopStore?.();
    stopStore = agentLayer()?.store.subscribe(onChange);
    onChange();
  });
  return () => {
    stopStore?.();
    stopRegistry();
  };
}

const agentAllows = () => askAllowed(agentLayer()?.store.getState() ?? null);

/** Whether asking is offered now; follows the agent's set-up. */
export function useAskAllowed(): boolean {
  return useSyncExternalStore(subscribeAgent, agentAllows, () => false);
}

/** `askAboutPage` while asking is offered, else nothing; follows the agent's set-up. */
export function useAsk(): typeof askAboutPage | undefined {
  return useAskAllowed() ? askAboutPage : undefined;
}
