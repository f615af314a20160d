// Puts the note, text and code tab into the sources view, and gives the file
// tree the link rebasing of moved notes.
import { fileNotesLayer, registerFileNotesLayer } from '../shell/neighbours';
import { registerSourcesSlot } from '../sources/slots';
import { MarkdownFile } from './MarkdownFile';
import { rebaseMovedNotes } from './rebaseMovedNotes';

export function installNoteTabs(): void {
  registerSourcesSlot('note', MarkdownFile);
  // File notes are not kept yet: a layer registered by them later keeps this rebasing.
  if (!fileNotesLayer()) {
    registerFileNotesLayer({
      moved: async () => {},
      deleted: async () => {},
      prune: async () => {},
      rebaseMovedLinks: rebaseMovedNotes,
    });
  }
}
