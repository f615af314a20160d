// The sources view's calls of the host's workspace commands, one wrapper each.
// Host errors pass on as their short codes, except that the entry operations
// answer {problem} (every unknown code folded into "notFound", so that a text
// "desktop.sources.createRefused." + problem always exists) and
// `openOpenedFolder` answers its problem as a value.
import { listen, type UnlistenFn } from '../desktop/events';
import { invoke } from '../desktop/ipc';
import { workspaceProblem, type VaultStatus, type WorkspaceProblem } from '../desktop/vault';

export interface WorkspaceEntry {
  name: string;
  path: string;
  isDir: boolean;
  modified: number;
}

export interface TreeFolder {
  entries: WorkspaceEntry[];
  more: number;
}

export interface StagingSummary {
  count: number;
  conflicts: string[];
  /** The names of dropped or picked folders, which are left out. */
  folders: string[];
  tooLarge: string[];
}

export interface FileStamp {
  size: number;
  modified: number;
}

export interface SearchHit {
  path: string;
  title: string;
  modified: number;
  size: number;
  score: number;
  matched: string[];
  snippet: string;
}

export type OnConflict = 'replace' | 'keepBoth' | 'useExisting' | 'cancel';
export type EntryProblem = 'empty' | 'tooLong' | 'invalid' | 'exists' | 'conversations' | 'outside' | 'notFound';
export type EntryResult = { path: string } | { problem: EntryProblem };

const ENTRY_PROBLEMS: readonly string[] = ['empty', 'tooLong', 'invalid', 'exists', 'conversations', 'outside'];

/** A refusal the tree has a text for; anything else reads as "notFound". */
export function entryProblem(error: unknown): EntryProblem {
  return typeof error === 'string' && ENTRY_PROBLEMS.includes(error) ? (error as EntryProblem) : 'notFound';
}

async function entry(command: string, args: Record<string, unknown>): Promise<EntryResult> {
  try {
    return { path: await invoke<string>(command, args) };
  } catch (error) {
    return { problem: entryProblem(error) };
  }
}

// ---- Listings ----

export const listWorkspace = (dir: string) => invoke<WorkspaceEntry[]>('list_workspace', { dir });
export const listTreeFolder = (dir: string, byTime: boolean) => invoke<TreeFolder>('list_tree_folder', { dir, byTime });
export const listWorkspaceNotes = (files = false) => invoke<string[]>('list_workspace_notes', { files });
export const findWorkspaceNotes = (name: string, files = false) => invoke<string[]>('find_workspace_notes', { name, files });
export const listWorkspaceFiles = (limit?: number) => invoke<WorkspaceEntry[]>('list_workspace_files', { limit: limit ?? null });
export const searchWorkspace = (terms: string[], limit?: number) => invoke<SearchHit[]>('search_workspace', { terms, limit: limit ?? null });

// ---- Entries ----

const CREATE_COMMANDS = { note: 'create_workspace_note', drawing: 'create_workspace_drawing', folder: 'create_workspace_folder' } as const;

export const createEntry = (kind: keyof typeof CREATE_COMMANDS, dir: string, name: string) => entry(CREATE_COMMANDS[kind], { dir, name });
export const renameEntry = (path: string, name: string) => entry('rename_workspace_entry', { path, name });
export const moveEntry = (path: string, dir: string) => entry('move_workspace_entry', { path, dir });
export const deleteEntry = (path: string) => invoke<unknown>('delete_workspace_entry', { path });
export const revealEntry = (path: string) => invoke<null>('reveal_workspace_entry', { path });
export const revealWikiEntry = (path: string) => invoke<null>('reveal_wiki_entry', { path });
/** Copies an outside file into the workspace; answers the copy's workspace path. */
export const addOpenedToWorkspace = (key: string) => invoke<string>('add_opened_to_workspace', { key });

// ---- Reading and writing ----

export const writeWorkspaceText = (path: string, content: string) => invoke<null>('write_workspace_text', { path, content });
export const readWorkspaceFile = (path: string) => invoke<string>('read_workspace_file', { path });
export const readWorkspaceImage = (path: string) => invoke<ArrayBuffer>('read_workspace_image', { path });
export const readWorkspacePdf = (path: string) => invoke<ArrayBuffer>('read_workspace_pdf', { path });
export const readWorkspaceDocument = (path: string) => invoke<ArrayBuffer>('read_workspace_document', { path });
export const workspaceFileStamp = (path: string) => invoke<FileStamp>('workspace_file_stamp', { path });

// ---- Dropped files ----

export const DROP_RETRIES = 10;
export const DROP_RETRY_MS = 50;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Calls a command that reads the last drop, again after 50 ms while the host
 * answers "nothingDropped" (the drop may not have reached it yet): 11 calls at
 * most. Any other error, or the last "nothingDropped", passes on.
 */
export async function retryDropped<T>(
  command: string,
  args: Record<string, unknown>,
  call: (command: string, args: Record<string, unknown>) => Promise<T> = invoke,
  wait: (ms: number) => Promise<void> = sleep,
): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await call(command, args);
    } catch (error) {
      if (error !== 'nothingDropped' || attempt >= DROP_RETRIES) throw error;
      await wait(DROP_RETRY_MS);
    }
  }
}

export const readDroppedImage = (path: string) => retryDropped<ArrayBuffer>('read_dropped_image', { path });
export const importDropped = (dir: string, paths: string[]) => retryDropped<unknown>('import_dropped', { dir, paths });
export const attachDropped = (paths: string[]) => retryDropped<StagingSummary>('attach_dropped', { paths });
export const dropNoteImages = (paths: string[]) => retryDropped<unknown>('drop_note_images', { paths });

// ---- Dialogs, one at a time ----

/** A wrapper that answers null at once while an earlier call of it is still open. */
export function oneDialogAtATime<A extends unknown[], T>(open: (...args: A) => Promise<T>): (...args: A) => Promise<T | null> {
  let busy = false;
  return async (...args) => {
    if (busy) return null;
    busy = true;
    try {
      return await open(...args);
    } finally {
      busy = false;
    }
  };
}

export const pickAttachments = oneDialogAtATime(() => invoke<StagingSummary | null>('pick_attachments'));
export const pickNoteFiles = oneDialogAtATime((kind: 'video' | 'audio') => invoke<unknown>('pick_note_files', { kind }));

// ---- Pasted files and attaching ----

export interface PastedFile {
  name: string;
  bytes: ArrayBuffer | Uint8Array;
}

/** Stages each file in order (its bytes as the body, its name and place as headers), then answers the summary. */
export async function stagePasted(files: readonly PastedFile[]): Promise<StagingSummary> {
  for (const [index, file] of files.entries()) {
    await invoke('stage_pasted', file.bytes, { headers: { 'x-name': encodeURIComponent(file.name), 'x-index': String(index) } });
  }
  return invoke<StagingSummary>('check_attachments');
}

/** Saves a pasted image into the workspace; answers its path. */
export const savePastedImage = (name: string, bytes: ArrayBuffer | Uint8Array) =>
  invoke<string>('save_pasted_image', bytes, { headers: { 'x-name': encodeURIComponent(name) } });

export const attachClipboard = () => invoke<StagingSummary | null>('attach_clipboard');
export const attachPending = (onConflict: OnConflict) => invoke<{ copied: string[]; skipped?: string[] }>('attach_pending', { onConflict });

// ---- Opened files ----

export interface OpenedFolder {
  status: VaultStatus;
  rel: string;
}

/** Makes an outside file's folder the open workspace; a refusal is answered as its problem code. */
export async function openOpenedFolder(key: string): Promise<OpenedFolder | WorkspaceProblem> {
  try {
    return await invoke<OpenedFolder>('open_opened_folder', { key });
  } catch (error) {
    return workspaceProblem(error);
  }
}

// ---- Host events ----

export interface AttachProgress {
  name: string;
  done: number;
  total: number;
}

export const onAttachProgress = (callback: (progress: AttachProgress) => void): Promise<UnlistenFn> =>
  listen<AttachProgress>('attach-progress', (event) => callback(event.payload));

export const onOpenFile = (callback: (payload: unknown) => void): Promise<UnlistenFn> => listen<unknown>('open-file', (event) => callback(event.payload));
