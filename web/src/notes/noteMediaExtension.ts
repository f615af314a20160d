// Images, video and audio entering a note in the editor: pasted images saved
// into the workspace, a YouTube link pasted on a blank line, the "Media" menu,
// and files dropped from the file system or the file tree. Copies can be slow,
// so each insertion keeps a placeholder that moves with later edits and lands
// its references there.
import { StateEffect, StateField, type Extension } from '@codemirror/state';
import { EditorView, ViewPlugin } from '@codemirror/view';

import { pickNoteFiles, dropNoteImages, savePastedImage } from '../sources/commands';
import { useSourcesStore } from '../sources/sourcesStore';
import { i18n } from '../shell/i18n';
import { hostMenuItems, type MenuItem } from '../wiki/editor/menu';
import { askYouTubeLink } from './media/askYouTubeLink';
import { parseYouTubeLink } from './media/youTube';
import { isPastedImageType, pastedImageName, relativeLink } from './noteLinks';

/** What the host made of dropped or picked files. */
export interface NoteMediaResult {
  copied: string[];
  skipped: string[];
  tooLarge: string[];
  failed: string[];
}

export interface NoteMediaHost {
  savePastedImage(name: string, bytes: ArrayBuffer): Promise<string>;
  dropNoteImages(paths: string[]): Promise<unknown>;
  pickNoteFiles(kind: 'video' | 'audio'): Promise<unknown>;
  askYouTubeLink(): Promise<string | null>;
  now(): number;
  /** Files were copied into the workspace (and maybe its "Attachments" folder made): the tree lists them now. */
  filesAdded(): void;
  /** The images on the clipboard, for engines whose paste event carries none. */
  readClipboardImages?(): Promise<Blob[]>;
}

async function clipboardImages(): Promise<Blob[]> {
  if (typeof navigator.clipboard?.read !== 'function') return [];
  const images: Blob[] = [];
  for (const item of await navigator.clipboard.read()) {
    const type = item.types.find(isPastedImageType);
    if (type) images.push(await item.getType(type));
  }
  return images;
}

const windowHost: NoteMediaHost = {
  savePastedImage,
  dropNoteImages,
  pickNoteFiles,
  askYouTubeLink,
  now: () => Date.now(),
  filesAdded: () => useSourcesStore.getState().refreshTree(),
  readClipboardImages: clipboardImages,
};

export interface NoteMedia {
  extension: Extension;
  /** Whether the window point lies on this editor. */
  contains(x: number, y: number): boolean;
  dropFiles(paths: string[], point: { x: number; y: number }): Promise<void>;
  dropWorkspaceImage(path: string, point: { x: number; y: number }): void;
}

/** A reference to a file or a YouTube link: an image with an empty alt text. */
export const imageReference = (target: string): string => `![](${target})`;
export const youTubeReference = (link: string): string => imageReference(link.replace(/ /g, '%20').replace(/\(/g, '%28').replace(/\)/g, '%29'));

// ---- Placeholders ----

const addMark = StateEffect.define<{ id: number; pos: number }>();
const dropMark = StateEffect.define<number>();

/** Positions of pending insertions by id; an insertion exactly at one goes before it. */
export const insertionMarks = StateField.define<ReadonlyMap<number, number>>({
  create: () => new Map(),
  update(marks, tr) {
    let next = marks;
    if (tr.docChanged) next = new Map([...marks].map(([id, pos]) => [id, tr.changes.mapPos(pos, 1)]));
    for (const effect of tr.effects) {
      if (effect.is(addMark)) next = new Map(next).set(effect.value.id, effect.value.pos);
      else if (effect.is(dropMark) && next.has(effect.value)) {
        next = new Map(next);
        (next as Map<number, number>).delete(effect.value);
      }
    }
    return next;
  },
});

let nextMark = 1;

export function placeMark(view: EditorView, pos: number): number {
  const id = nextMark++;
  view.dispatch({ effects: addMark.of({ id, pos }) });
  return id;
}

/** Forgets the placeholder and answers where it stood, or null when the editor is gone. */
function takeMark(view: EditorView | null, id: number): number | null {
  if (!view || !view.dom.isConnected) return null;
  const pos = view.state.field(insertionMarks, false)?.get(id);
  view.dispatch({ effects: dropMark.of(id) });
  return pos ?? null;
}

const isBlank = (text: string) => text.trim() === '';

/** Inserts references at a placeholder with the blank lines a block needs around it, as one paste. */
export function insertReferences(view: EditorView | null, id: number, references: readonly string[], atLineEnd: boolean): void {
  const at = takeMark(view, id);
  if (at === null || !view || references.length === 0) return;
  const doc = view.state.doc;
  let pos = Math.min(at, doc.length);
  const line = doc.lineAt(pos);
  if (atLineEnd) pos = line.to;
  const head = line.text.slice(0, pos - line.from);
  const tail = line.text.slice(pos - line.from);
  const next = line.number < doc.lines ? doc.line(line.number + 1) : null;
  let before = '';
  if (!isBlank(head)) before = '\n\n';
  else if (isBlank(line.text) && line.number > 1 && !isBlank(doc.line(line.number - 1).text)) before = '\n';
  let after = '\n';
  if (!isBlank(tail)) after = '\n\n';
  else if (next && isBlank(next.text)) after = '';
  const insert = before + references.join('\n\n') + after;
  const caret = pos + insert.length + (after === '' && next ? 1 : 0);
  view.dispatch({ changes: { from: pos, insert }, selection: { anchor: Math.min(caret, view.state.doc.length + insert.length) }, userEvent: 'input.paste', scrollIntoView: true });
  view.focus();
}

/** The problem of a host answer: "failed", "tooLarge" or "notImage" by what was left out, else null. */
export function resultProblem(result: NoteMediaResult): string | null {
  if (result.failed.length > 0) return 'failed';
  if (result.tooLarge.length > 0) return 'tooLarge';
  if (result.skipped.length > 0) return 'notImage';
  return null;
}

function asResult(value: unknown): NoteMediaResult {
  const list = (key: string): string[] => {
    const v = (value as Record<string, unknown> | null)?.[key];
    return Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : [];
  };
  return { copied: list('copied'), skipped: list('skipped'), tooLarge: list('tooLarge'), failed: list('failed') };
}

const codeOf = (error: unknown): string => (typeof error === 'string' ? error : 'failed');

/** The editor extension of a note and its drop entry points. */
export function noteMediaExtension(notePath: string, report: (problem: string) => void, host: NoteMediaHost = windowHost): NoteMedia {
  let current: EditorView | null = null;
  const references = (paths: readonly string[]) => paths.map((path) => imageReference(relativeLink(notePath, path)));

  /** Inserts what a drop or pick copied; reports what it left out. */
  const copied = async (id: number, request: Promise<unknown>, atLineEnd: boolean) => {
    let answer: unknown;
    try {
      answer = await request;
    } catch (error) {
      takeMark(current, id);
      report(codeOf(error));
      return;
    }
    if (answer === null || answer === undefined) {
      takeMark(current, id);
      return;
    }
    const result = asResult(answer);
    if (result.copied.length > 0) host.filesAdded();
    insertReferences(current, id, references(result.copied), atLineEnd);
    const problem = resultProblem(result);
    if (problem) report(problem);
  };

  const pasteImages = (id: number, files: readonly Blob[]) => {
    const time = host.now();
    void Promise.allSettled(
      files.map(async (file, n) => host.savePastedImage(pastedImageName(notePath, file.type, new Date(time + n * 1000)), await file.arrayBuffer())),
    ).then((outcomes) => {
      const saved = outcomes.flatMap((o) => (o.status === 'fulfilled' ? [o.value] : []));
      if (saved.length > 0) host.filesAdded();
      insertReferences(current, id, references(saved), false);
      const failed = outcomes.find((o): o is PromiseRejectedResult => o.status === 'rejected');
      if (failed) report(codeOf(failed.reason));
    });
  };

  const menu = (view: EditorView): MenuItem[] => {
    const t = (key: string) => i18n.t(key);
    const pick = (kind: 'video' | 'audio') => () => void copied(placeMark(view, view.state.selection.main.head), host.pickNoteFiles(kind), false);
    const youTube = () => {
      const id = placeMark(view, view.state.selection.main.head);
      void host.askYouTubeLink().then((link) => (link ? insertReferences(current, id, [youTubeReference(link)], false) : void takeMark(current, id)));
    };
    return [
      {
        label: t('desktop.sources.insertMedia'),
        separated: true,
        children: [
          { label: t('desktop.sources.insertVideo'), onSelect: pick('video') },
          { label: t('desktop.sources.insertAudio'), onSelect: pick('audio') },
          { label: t('desktop.sources.insertYouTube'), onSelect: youTube },
        ],
      },
    ];
  };

  const extension: Extension = [
    insertionMarks,
    ViewPlugin.define((view) => {
      current = view;
      return {
        destroy() {
          if (current === view) current = null;
        },
      };
    }),
    hostMenuItems.of({ end: menu }),
    EditorView.domEventHandlers({
      paste(event, view) {
        const data = event.clipboardData;
        if (!data) return false;
        const files = Array.from(data.files ?? []).filter((file) => isPastedImageType(file.type));
        if (files.length > 0) {
          event.preventDefault();
          pasteImages(placeMark(view, view.state.selection.main.head), files);
          return true;
        }
        if (data.types.length === 0 && host.readClipboardImages) {
          // WebKitGTK hands a paste of image data over with nothing in it; the clipboard itself still has the images.
          event.preventDefault();
          const id = placeMark(view, view.state.selection.main.head);
          void host.readClipboardImages().then(
            (images) => (images.length > 0 ? pasteImages(id, images) : void takeMark(current, id)),
            () => void takeMark(current, id),
          );
          return true;
        }
        const sel = view.state.selection.main;
        const link = data.getData('text/plain').trim();
        if (!sel.empty || !isBlank(view.state.doc.lineAt(sel.head).text) || !parseYouTubeLink(link)) return false;
        event.preventDefault();
        insertReferences(view, placeMark(view, sel.head), [youTubeReference(link)], false);
        return true;
      },
    }),
  ];

  const posAt = (view: EditorView, point: { x: number; y: number }) => view.posAtCoords(point) ?? view.state.selection.main.head;

  return {
    extension,
    contains(x, y) {
      const element = document.elementFromPoint(x, y);
      return !!current && !!element && current.dom.contains(element);
    },
    async dropFiles(paths, point) {
      if (!current) return;
      await copied(placeMark(current, posAt(current, point)), host.dropNoteImages(paths), true);
    },
    dropWorkspaceImage(path, point) {
      if (!current) return;
      insertReferences(current, placeMark(current, posAt(current, point)), references([path]), true);
    },
  };
}
