// A restore as the user starts it: the chosen text read and checked, a safety
// copy of what is there now, then the import. A text that is refused changes
// nothing, the kept safety copies included.

import { prepareBackup } from './backup';
import { saveSafetyCopy } from './safetyCopies';

export interface RestoreActions {
  exportKnowledgeBase: () => Promise<string>;
  importKnowledgeBase: (text: string) => Promise<void>;
}

/** The safety copy could not be saved, so nothing was restored. */
export class SafetyCopyError extends Error {
  constructor(readonly reason: unknown) {
    super(`the safety copy could not be saved: ${reason instanceof Error ? reason.message : String(reason)}`);
    this.name = 'SafetyCopyError';
  }
}

export interface RestoreOptions {
  /** The user-started restores stop here; the account swap goes on without the copy. */
  stopWhenCopyFails: boolean;
  saveCopy?: (json: string) => Promise<string>;
}

/**
 * Resolves to the safety copy's file name, or null when it could not be saved
 * and the restore went on. Text that is not JSON rejects with the parser's
 * message, a refused backup with the import's, both before the copy is taken.
 */
export async function restoreKnowledgeBase(text: string, actions: RestoreActions, options: RestoreOptions): Promise<string | null> {
  prepareBackup(JSON.parse(text));
  const saveCopy = options.saveCopy ?? saveSafetyCopy;
  let copyName: string | null = null;
  try {
    copyName = await saveCopy(await actions.exportKnowledgeBase());
  } catch (error) {
    if (options.stopWhenCopyFails) throw new SafetyCopyError(error);
    console.warn('[sync] restoring without a safety copy:', error);
  }
  await actions.importKnowledgeBase(text);
  return copyName;
}
