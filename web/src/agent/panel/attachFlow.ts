// Attaching files to a message: the staging answer of the host turned into the
// user's messages, the one conflict question for names already in
// "Attachments", the copy with its progress, and the copied files added to the
// context. The commands and the questions come in, so the flow can be tested.
import type { OnConflict, StagingSummary } from '../../sources/commands';

export const PROGRESS_AFTER_MS = 400;

export interface AttachMessage {
  title: string;
  lines: string[];
}

export interface AttachDeps {
  t: (key: string, values?: Record<string, unknown>) => string;
  /** Copies the staged files. */
  copy(onConflict: OnConflict): Promise<{ copied?: string[]; skipped?: string[] }>;
  /** Asks how to treat names already in "Attachments"; "cancel" when the user backs out. */
  askConflict(names: string): Promise<OnConflict>;
  tell(message: AttachMessage): Promise<void> | void;
  /** Adds a copied file to the context, as the file menu does. */
  add(path: string): void;
  reveal(path: string): void;
  /** Called once copying has run 400 ms, and with null when it ends. */
  progress(shown: boolean): void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

/** At most three names joined by ", ", then " …" when there are more. */
export function nameList(names: readonly string[]): string {
  const shown = names.slice(0, 3).join(', ');
  return names.length > 3 ? `${shown} …` : shown;
}

const list = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

/** The message for folders and too large files of a staging answer, or null. */
export function stagingMessage(summary: StagingSummary, t: AttachDeps['t']): AttachMessage | null {
  const folders = list(summary.folders);
  const large = list(summary.tooLarge);
  const foldersText = folders.length > 0 ? t('desktop.agent.panel.attach.foldersBody', { names: nameList(folders) }) : null;
  const largeText = large.length > 0 ? t('desktop.agent.panel.attach.tooLargeBody', { names: nameList(large) }) : null;
  if (foldersText && largeText) return { title: t('desktop.agent.panel.attach.someLeftOut'), lines: [foldersText, largeText] };
  if (foldersText) return { title: t('desktop.agent.panel.attach.foldersTitle'), lines: [foldersText] };
  if (largeText) return { title: t('desktop.agent.panel.attach.tooLargeTitle'), lines: [largeText] };
  return null;
}

/** Runs the rest of an attach once the host staged the files (`summary` null: the user cancelled). */
export async function finishAttach(summary: StagingSummary | null, deps: AttachDeps): Promise<void> {
  if (!summary) return;
  const { t } = deps;
  const message = stagingMessage(summary, t);
  if (message) await deps.tell(message);
  if (!(summary.count > 0)) return;
  const conflicts = list(summary.conflicts);
  let onConflict: OnConflict = 'keepBoth';
  if (conflicts.length > 0) onConflict = await deps.askConflict(nameList(conflicts));
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const timer = setTimer(() => deps.progress(true), PROGRESS_AFTER_MS);
  try {
    const result = await deps.copy(onConflict);
    if (onConflict === 'cancel') return;
    const copied = list(result?.copied);
    for (const path of copied) deps.add(path);
    if (copied.length > 0) deps.reveal(copied[0]);
    const skipped = list(result?.skipped);
    if (skipped.length > 0) await deps.tell({ title: t('desktop.agent.panel.attach.someLeftOut'), lines: [t('desktop.agent.panel.attach.skippedBody', { names: nameList(skipped) })] });
  } catch (error) {
    console.warn('[agent] attach failed', error);
    await deps.tell({ title: t('desktop.agent.panel.attach.failedTitle'), lines: [t('desktop.agent.panel.attach.failedBody')] });
  } finally {
    clearTimer(timer);
    deps.progress(false);
  }
}
