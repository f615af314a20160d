// The saving and merging of one open note, text or code tab, apart from its
// views: what the user has (mine), what is on disk (base), saves 600 ms after
// typing as one job of the path's write queue, and three-way merges of newer
// disk texts, with the texts each side had kept in the file's history first.
// A failed save keeps the text as the path's unsaved text for the page's
// life; nothing the user typed is dropped.
import { vaultStatus } from '../desktop/vault';
import { keepFileVersion, keepOtherVersion } from '../sources/fileHistory';
import { readWorkspaceFile, writeWorkspaceText } from '../sources/commands';
import { windowWrites, type WriteRegistry } from '../shell/window/pendingWrites';
import { merge3, type MergeConflict, type MergeResult } from '../wiki/editor/merge';

export const SAVE_DELAY_MS = 600;

/** What the session needs of an editor: the live editor's and the plain editor's handle. */
export interface EditorLink {
  mergeExternal(base: string, theirs: string): MergeResult;
  flushPending(): void;
}

export interface SessionDeps {
  writes: Pick<WriteRegistry, 'queueWrite' | 'settledWriteCount' | 'pathGeneration' | 'keepUnsavedText' | 'unsavedText' | 'dropUnsavedText'>;
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<unknown>;
  /** The open workspace's absolute path, or null. */
  workspacePath(): Promise<string | null>;
  /** Keeps the text a save replaces (at most every 2 minutes). */
  keepVersion(workspace: string, path: string, text: string): Promise<unknown>;
  /** Keeps a text unless it equals the newest version. */
  recordVersion(workspace: string, path: string, text: string): Promise<unknown>;
  warn(message: string, error?: unknown): void;
}

export const windowSessionDeps: SessionDeps = {
  writes: windowWrites,
  read: readWorkspaceFile,
  write: writeWorkspaceText,
  workspacePath: async () => (await vaultStatus()).workspacePath,
  keepVersion: (workspace, path, text) => keepFileVersion(workspace, path, text),
  recordVersion: (workspace, path, text) => keepOtherVersion(workspace, path, text),
  warn: (message, error) => console.warn(message, error),
};

/** A conflict's part of the message: the other side's text, or what it removed. */
export type ConflictPart = { theirs: string } | { removed: string };

export interface SessionView {
  /** The text for the read view and for an editor mounted next. */
  shown: string;
  saveFailed: boolean;
  /** The parts of the last merge conflict, until dismissed. */
  conflict: ConflictPart[] | null;
}

/** Read failures after which a save must not write: the file became something the tab cannot merge or keep. */
const UNWRITABLE_READS = new Set(['tooLarge', 'notText']);

export const conflictParts = (conflicts: readonly MergeConflict[]): ConflictPart[] =>
  conflicts.map((c) => (c.theirs === '' && c.base !== '' ? { removed: c.base.replace(/\n+$/, '') } : { theirs: c.theirs }));

export class NoteSession {
  mine: string;
  base: string;
  private view: SessionView;
  private readonly epoch: number;
  private editor: EditorLink | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private history: Promise<unknown> = Promise.resolve();
  private readonly listeners = new Set<() => void>();
  private closed = false;

  constructor(
    readonly path: string,
    text: string,
    private readonly deps: SessionDeps = windowSessionDeps,
  ) {
    const unsaved = deps.writes.unsavedText(path);
    this.mine = unsaved ?? text;
    this.base = text;
    this.epoch = deps.writes.pathGeneration(path);
    this.view = { shown: this.mine, saveFailed: unsaved !== undefined, conflict: null };
    if (unsaved !== undefined) void this.save(false);
  }

  snapshot = (): SessionView => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private update(patch: Partial<SessionView>): void {
    this.view = { ...this.view, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  get dirty(): boolean {
    return this.mine !== this.base;
  }

  setEditor(editor: EditorLink | null): void {
    this.editor = editor;
  }

  /** A change typed by the user: saved 600 ms after the last one. */
  edit(text: string): void {
    this.mine = text;
    this.schedule();
  }

  /** The mode switch hands the editor's text to the read view. */
  showMine(): void {
    if (this.view.shown !== this.mine) this.update({ shown: this.mine });
  }

  dismissConflict(): void {
    this.update({ conflict: null });
  }

  private schedule(): void {
    clearTimeout(this.timer);
    if (this.closed) return;
    this.timer = setTimeout(() => void this.save(false), SAVE_DELAY_MS);
  }

  /** Saves now (after the editor's pending input when `flush`); answers whether the text is on disk. */
  async save(flush: boolean): Promise<boolean> {
    if (flush) this.editor?.flushPending();
    clearTimeout(this.timer);
    this.timer = undefined;
    try {
      await this.deps.writes.queueWrite(this.path, () => this.saveJob());
      if (this.view.saveFailed) this.update({ saveFailed: false });
      return true;
    } catch (error) {
      this.deps.warn('[sources] not saved', error);
      this.update({ saveFailed: true });
      return false;
    }
  }

  private async saveJob(): Promise<void> {
    const { writes } = this.deps;
    if (writes.pathGeneration(this.path) !== this.epoch) return;
    if (this.mine === this.base) {
      writes.dropUnsavedText(this.path);
      return;
    }
    try {
      let disk: string | null = null;
      try {
        disk = await this.deps.read(this.path);
      } catch (error) {
        if (typeof error === 'string' && UNWRITABLE_READS.has(error)) throw error;
      }
      if (disk !== null && disk !== this.base) {
        this.mergeFromDisk(disk);
        if (this.mine === disk) {
          writes.dropUnsavedText(this.path);
          return;
        }
      }
      const replaced = this.base;
      await this.keep('[history] version not kept', replaced, this.deps.keepVersion);
      const text = this.mine;
      await this.deps.write(this.path, text);
      this.base = text;
      if (this.mine === text) writes.dropUnsavedText(this.path);
    } catch (error) {
      if (writes.pathGeneration(this.path) === this.epoch) writes.keepUnsavedText(this.path, this.mine);
      throw error;
    }
  }

  /** Hands a text to the file's history after every earlier hand-over; a failure only logs. */
  private keep(warning: string, text: string, keep: SessionDeps['keepVersion']): Promise<unknown> {
    const { path, deps } = this;
    this.history = this.history.then(async () => {
      try {
        const workspace = await deps.workspacePath();
        if (workspace) await keep(workspace, path, text);
      } catch (error) {
        deps.warn(warning, error);
      }
    });
    return this.history;
  }

  /** Merges a newer disk text into mine (the user's side wins overlaps); answers the merged text. */
  mergeFromDisk(theirs: string): string {
    const old = this.base;
    if (this.mine !== theirs) void this.keep('[history] own version not kept', this.mine, this.deps.recordVersion);
    this.base = theirs;
    if (this.editor) {
      const result = this.editor.mergeExternal(old, theirs);
      this.mine = result.text;
      if (result.conflicts.length > 0) {
        this.update({ conflict: conflictParts(result.conflicts) });
        void this.keep('[history] other version not kept', theirs, this.deps.recordVersion);
      }
    } else {
      this.mine = merge3(old, this.mine, theirs).text;
    }
    this.update({ shown: this.mine });
    return this.mine;
  }

  /** A new read of the file: stale or known texts are ignored; a merge that differs from the disk is saved soon. */
  received(text: string, written: number | undefined): void {
    if (text === this.base) return;
    if (written !== undefined && written !== this.deps.writes.settledWriteCount(this.path)) return;
    if (this.mergeFromDisk(text) !== text) this.schedule();
  }

  /** The tab is shown (again, after a close in a remount): timers run. */
  open(): void {
    this.closed = false;
  }

  /** The tab closes: a last save with the editor's pending input. */
  close(): Promise<boolean> {
    const saved = this.save(true);
    this.closed = true;
    return saved;
  }
}
