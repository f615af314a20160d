// The saving of one open drawing, apart from the editor: the text last known on
// disk (base), the latest scene and its change key, saves 800 ms after the last
// edit as one job of the path's write queue, and new reads. Drawings are not
// merged: a newer disk text is kept in the file's history and the tab's scene
// is written over it. A failed save keeps the text as the path's unsaved text
// for the page's life.
import { windowSessionDeps, type SessionDeps } from '../noteSession';
import { DRAWING_SAVED_EVENT, DRAWING_TEXT_LIMIT, editedPaths, parseDrawing, type DrawingData } from './drawingScene';

export const DRAWING_SAVE_DELAY_MS = 800;

export interface DrawingDeps extends SessionDeps {
  /** Told after every write of the path. */
  announce(path: string): void;
}

export const windowDrawingDeps: DrawingDeps = {
  ...windowSessionDeps,
  announce: (path) => window.dispatchEvent(new CustomEvent(DRAWING_SAVED_EVENT, { detail: path })),
};

/** A scene from the editor: its change key and, only when saved, its text. */
export interface SceneSnapshot {
  key: string;
  serialize(): string;
}

export interface DrawingView {
  saveFailed: boolean;
  /** The too-large notice is on screen. */
  tooLarge: boolean;
  /** The path is in the set of edited paths. */
  edited: boolean;
  /** The scene holds edits not yet on disk (until the save that covers them has settled). */
  unsaved: boolean;
}

export class DrawingSession {
  base: string;
  /** The text the editor opens with: the unsaved text when one was left, else the file's. */
  readonly opening: string;
  private latest: SceneSnapshot | null = null;
  private savedKey: string | undefined;
  private dirty: boolean;
  private readonly epoch: number;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private noticeShown = false;
  private closed = false;
  private view: DrawingView;
  private readonly listeners = new Set<() => void>();

  constructor(
    readonly path: string,
    text: string,
    private readonly deps: DrawingDeps = windowDrawingDeps,
  ) {
    const unsaved = deps.writes.unsavedText(path);
    this.opening = unsaved ?? text;
    this.base = text;
    this.dirty = unsaved !== undefined;
    this.epoch = deps.writes.pathGeneration(path);
    this.view = { saveFailed: unsaved !== undefined, tooLarge: false, edited: editedPaths.has(path), unsaved: this.dirty };
    if (unsaved !== undefined) {
      this.latest = { key: '', serialize: () => unsaved };
      this.schedule();
    }
  }

  snapshot = (): DrawingView => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private update(patch: Partial<DrawingView>): void {
    this.view = { ...this.view, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  get isDirty(): boolean {
    return this.dirty;
  }

  private setDirty(dirty: boolean): void {
    this.dirty = dirty;
    if (this.view.unsaved !== dirty) this.update({ unsaved: dirty });
  }

  /** A scene from the editor: the first after a load only records its key; a new key is an edit. */
  change(scene: SceneSnapshot): void {
    this.latest = scene;
    if (this.savedKey === undefined) {
      this.savedKey = scene.key;
      return;
    }
    if (scene.key === this.savedKey) return;
    if (!editedPaths.has(this.path)) editedPaths.add(this.path);
    if (!this.view.edited) this.update({ edited: true });
    this.setDirty(true);
    this.schedule();
  }

  /**
   * Shows a scene that is not an edit (a load, a re-measure): `show` hands it
   * to the editor and answers the scene the editor then holds, whose key
   * becomes the saved one. The editor reports a scene only once it has
   * rendered it, so an edit made before that report differs from it and is
   * saved; a report made while `show` runs is the scene's own.
   */
  showing(show: () => SceneSnapshot): void {
    this.savedKey = undefined;
    const shown = show();
    this.latest = shown;
    this.savedKey = shown.key;
  }

  private schedule(): void {
    clearTimeout(this.timer);
    if (this.closed) return;
    this.timer = setTimeout(() => void this.save(), DRAWING_SAVE_DELAY_MS);
  }

  /** Saves the latest scene when it has edits; answers whether nothing is left unsaved. */
  async save(): Promise<boolean> {
    clearTimeout(this.timer);
    this.timer = undefined;
    const latest = this.latest;
    const pending = this.dirty && latest ? { text: latest.serialize(), key: latest.key } : null;
    try {
      await this.deps.writes.queueWrite(this.path, () => this.saveJob(pending));
      if (this.view.saveFailed) this.update({ saveFailed: false });
      return true;
    } catch (error) {
      this.deps.warn('[sources] drawing not saved', error);
      this.update({ saveFailed: true });
      return false;
    }
  }

  private async saveJob(pending: { text: string; key: string } | null): Promise<void> {
    const { writes } = this.deps;
    if (writes.pathGeneration(this.path) !== this.epoch || !pending) return;
    try {
      let disk: string | null = null;
      try {
        disk = await this.deps.read(this.path);
      } catch {
        disk = null;
      }
      if (disk !== null && disk !== this.base) {
        await this.keep('[history] other version not kept', disk, this.deps.recordVersion);
        this.base = disk;
      } else {
        await this.keep('[history] version not kept', this.base, this.deps.keepVersion);
      }
      if (pending.text !== this.base) {
        await this.deps.write(this.path, pending.text);
        this.deps.announce(this.path);
      }
    } catch (error) {
      if (writes.pathGeneration(this.path) === this.epoch) writes.keepUnsavedText(this.path, pending.text);
      throw error;
    }
    this.base = pending.text;
    this.savedKey = pending.key;
    if (pending.text.length > DRAWING_TEXT_LIMIT && !this.noticeShown) {
      this.noticeShown = true;
      this.update({ tooLarge: true });
    }
    this.setDirty(this.latest !== null && this.latest.key !== this.savedKey);
    if (!this.dirty) writes.dropUnsavedText(this.path);
  }

  /** Hands a text to the file's history; a failure only logs. */
  private async keep(warning: string, text: string, keep: SessionDeps['keepVersion']): Promise<void> {
    try {
      const workspace = await this.deps.workspacePath();
      if (workspace) await keep(workspace, this.path, text);
    } catch (error) {
      this.deps.warn(warning, error);
    }
  }

  dismissNotice(): void {
    if (this.view.tooLarge) this.update({ tooLarge: false });
  }

  /**
   * A new read from the tab host. Known or stale texts are ignored; with
   * local edits the tab saves at once (the disk text goes to the history and
   * the scene is written); otherwise a drawing read becomes the new base and
   * is answered for the editor to show. Not a drawing: ignored.
   */
  received(text: string, written: number | undefined): DrawingData | null {
    if (text === this.base) return null;
    if (written !== undefined && written !== this.deps.writes.settledWriteCount(this.path)) return null;
    if (this.dirty) {
      void this.save();
      return null;
    }
    const data = parseDrawing(text);
    if (!data) return null;
    this.base = text;
    this.savedKey = undefined;
    return data;
  }

  /** The tab is shown (again, after a close in a remount): timers run. */
  open(): void {
    this.closed = false;
  }

  /** The tab closes: a last save. */
  close(): Promise<boolean> {
    const saved = this.save();
    this.closed = true;
    return saved;
  }
}
