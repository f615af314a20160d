// Puts the note, text and code tab into the sources view, hands the file-note
// store its repository, and gives the file tree the file notes' bookkeeping
// and the link rebasing of moved notes, and the document readers the notes
// of their rendered pages. The editor and the Markdown view are large, so the
// tab's code loads with the first note opened, not before the first screen.
import { registerFileNotesLayer } from '../shell/neighbours';
import { registerFileNotesHook, registerLazySlot, type UseFileNotes } from '../sources/slots';
import { setFileAnnotationRepository, useFileAnnotationStore, type FileAnnotationRepository } from './fileNotes/fileAnnotationStore';
import { useFileNotes } from './fileNotes/useFileNotes';
import { rebaseMovedNotes } from './rebaseMovedNotes';

/** The file notes of a rendered document page, always active while shown. */
const documentNotes: UseFileNotes = (path, kind, article, text, onAsk) => {
  const notes = useFileNotes({ path, kind, active: true, article, text, onAsk });
  return { annotations: notes.annotations, layer: notes.ui };
};

export function installNoteTabs(annotations: FileAnnotationRepository): void {
  registerLazySlot('note', () => import('./MarkdownFile').then((m) => m.MarkdownFile));
  setFileAnnotationRepository(annotations);
  const store = useFileAnnotationStore.getState;
  registerFileNotesLayer({
    moved: (workspace, from, to) => store().moved(workspace, from, to),
    deleted: (workspace, path) => store().deleted(workspace, path),
    prune: (workspace, exists) => store().prune(workspace, exists),
    holdPrune: (workspace, path) => store().holdPrune(workspace, path),
    rebaseMovedLinks: rebaseMovedNotes,
  });
  registerFileNotesHook(documentNotes);
}
