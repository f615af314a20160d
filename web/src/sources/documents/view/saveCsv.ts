// Writing an edited CSV back to its file. Saves of one path run on its write
// queue, one after another; the text a save replaces is kept in the file
// history first (another program's text when the file changed behind the
// editor); a failed save leaves its text as the path's unsaved buffer, which
// the next load starts from. History failures never stop a save.
import { decodeCsvBytes, writeCsv, type CsvDocument } from '../csv';

export interface CsvSaveDeps {
  queueWrite<T>(path: string, write: () => Promise<T>): Promise<T>;
  pathGeneration(path: string): number;
  keepUnsavedText(path: string, text: string): void;
  dropUnsavedText(path: string): void;
  /** The workspace's full path, or null. */
  workspace(): Promise<string | null>;
  readBytes(path: string): Promise<ArrayBuffer | Uint8Array>;
  writeText(path: string, text: string): Promise<unknown>;
  keepFileVersion(workspace: string, path: string, text: string): Promise<unknown>;
  keepOtherVersion(workspace: string, path: string, text: string): Promise<unknown>;
  warn(message: string, error?: unknown): void;
}

/** What the editor holds of its file between saves; a save that lands updates `diskText`, so queued saves compare with it. */
export interface CsvSaveState {
  path: string;
  /** The text on disk (U+FEFF in front when written with a mark); null when unknown. */
  diskText: string | null;
  /** The path's removal count when the editor opened. */
  generation: number;
}

export type CsvSaveOutcome = { type: 'saved'; diskText: string } | { type: 'unchanged' } | { type: 'failed' } | { type: 'gone' };

/** A file's text as the editor compares it: decoded, with U+FEFF in front when it is to carry a mark. */
export function diskTextOf(bytes: ArrayBuffer | Uint8Array): string {
  const { text, bom } = decodeCsvBytes(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
  return bom ? `\uFEFF${text}` : text;
}

export async function saveCsv(doc: CsvDocument, state: CsvSaveState, deps: CsvSaveDeps): Promise<CsvSaveOutcome> {
  const { path } = state;
  const text = writeCsv(doc);
  const moved = () => deps.pathGeneration(path) !== state.generation;
  return deps.queueWrite(path, async (): Promise<CsvSaveOutcome> => {
    if (moved()) return { type: 'gone' };
    if (text === state.diskText) {
      deps.dropUnsavedText(path);
      return { type: 'unchanged' };
    }
    await keepHistory(state, deps);
    try {
      await deps.writeText(path, text);
    } catch (error) {
      if (moved()) return { type: 'gone' };
      deps.keepUnsavedText(path, text);
      deps.warn('[sources] not saved', error);
      return { type: 'failed' };
    }
    deps.dropUnsavedText(path);
    state.diskText = text;
    return { type: 'saved', diskText: text };
  });
}

async function keepHistory(state: CsvSaveState, deps: CsvSaveDeps): Promise<void> {
  try {
    const workspace = await deps.workspace();
    if (!workspace) return;
    let present: string | null = null;
    try {
      present = diskTextOf(await deps.readBytes(state.path));
    } catch {
      present = null;
    }
    if (present !== null && present !== state.diskText) await deps.keepOtherVersion(workspace, state.path, present);
    else if (state.diskText !== null) await deps.keepFileVersion(workspace, state.path, state.diskText);
  } catch (error) {
    deps.warn('[history] version not kept', error);
  }
}
