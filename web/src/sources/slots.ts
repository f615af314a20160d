// The places in the sources view that other parts of the program fill: the
// file tree in the file panel, the readers of PDFs and documents, the content
// tabs (notes, drawings, media, web pages) and the agent's panel and first-run
// steps. Each registers its component here when it loads; until then its place
// stays empty, and a note, text or code tab shows its text read-only.
import { createElement, lazy, Suspense, useSyncExternalStore, type ComponentType, type ReactNode, type RefObject } from 'react';

import type { AnchoredMap, AnnotationInput } from '../wiki/markdown/annotations';

import type { TextKind } from './fileKinds';

/** A loaded text of a tab: `read` counts this viewer's loads, `written` is the path's write count at the read. */
export interface LoadedText {
  path: string;
  text: string;
  read: number;
  written: number;
}

/** A passage of a file handed to the agent. */
export interface FileAsk {
  text: string;
  locator: Record<string, unknown>;
  images?: { src: string; alt: string; path?: string }[];
}

export interface SourcesSlots {
  /** The file tree, below the workspace menu. */
  tree: Record<string, never>;
  /** The PDF reader; `onAsk` while the agent is usable. */
  pdf: { path: string; tabKey: string; onAsk?: (ask: FileAsk) => void };
  /** Word, OpenDocument, Excel and CSV files; `onAsk` while the agent is usable. */
  document: { path: string; kind: 'word' | 'sheet' | 'csv'; onAsk?: (ask: FileAsk) => void };
  /** The notice shown for presentations; `onSend` hands a text to the agent's composer while the agent is usable. */
  slides: { path: string; onSend?: (text: string) => void };
  /** Audio and video through the media scheme. */
  media: { path: string; kind: 'video' | 'audio' };
  /** A web tab ("web:" key) or a saved page (its path). */
  web: { tabKey: string };
  /** The note editor for Markdown, plain text and code. */
  note: LoadedText & { format: TextKind; onAsk?: (ask: FileAsk) => void };
  /** The drawing editor. */
  drawing: LoadedText;
  /** Docks the agent panel beside or below the sources content. */
  conversation: { children: ReactNode };
  /** The full-size agent panel shown when no tab is open. */
  agentPanel: Record<string, never>;
  /** The first-run step indicator on the welcome page. */
  firstRunSteps: { step: number };
}

export type SlotName = keyof SourcesSlots;

type Registry = { [K in SlotName]?: ComponentType<SourcesSlots[K]> };

let registry: Registry = {};
const listeners = new Set<() => void>();

/** Fills a slot (null empties it again). */
export function registerSourcesSlot<K extends SlotName>(name: K, component: ComponentType<SourcesSlots[K]> | null): void {
  registry = { ...registry, [name]: component ?? undefined };
  for (const listener of [...listeners]) listener();
}

export function sourcesSlot<K extends SlotName>(name: K): ComponentType<SourcesSlots[K]> | null {
  return (registry[name] as ComponentType<SourcesSlots[K]> | undefined) ?? null;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/**
 * Fills a slot with a component whose code loads when it is first shown (nothing
 * shows meanwhile), so that large editors and readers stay out of the first screen.
 */
export function registerLazySlot<K extends SlotName>(name: K, load: () => Promise<ComponentType<SourcesSlots[K]>>): void {
  const Loaded = lazy(() => load().then((component) => ({ default: component })));
  registerSourcesSlot(name, (props: SourcesSlots[K]) => createElement(Suspense, { fallback: null }, createElement(Loaded, props)));
}

/** The slot's component, following later registrations. */
export function useSourcesSlot<K extends SlotName>(name: K): ComponentType<SourcesSlots[K]> | null {
  return useSyncExternalStore(
    subscribe,
    () => sourcesSlot(name),
    () => sourcesSlot(name),
  );
}

// ---- The file-note layer of rendered texts ----

/** What the file-note layer draws on a rendered text: marks for the Markdown view and its note interface. */
export interface FileNotesView {
  annotations?: readonly AnnotationInput[];
  anchored?: AnchoredMap;
  /** The selection bar, popovers and note list. */
  layer?: ReactNode;
}

/** Highlights and notes on a rendered text (a converted Word or OpenDocument page). */
export type UseFileNotes = (path: string, kind: 'markdown', article: RefObject<HTMLElement | null>, text: string, onAsk?: (ask: FileAsk) => void) => FileNotesView;

let fileNotesHook: UseFileNotes | null = null;

/** Registered once by the notes layer; pages opened afterwards use it. */
export function registerFileNotesHook(hook: UseFileNotes | null): void {
  fileNotesHook = hook;
  for (const listener of [...listeners]) listener();
}

export function useFileNotesHook(): UseFileNotes | null {
  return useSyncExternalStore(
    subscribe,
    () => fileNotesHook,
    () => fileNotesHook,
  );
}
