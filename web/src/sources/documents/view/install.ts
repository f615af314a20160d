// Puts the document reader and the presentation notice into the sources view.
import './documents.css';
import { registerSourcesSlot } from '../../slots';
import { DocumentReader } from './DocumentReader';
import { SlidesNotice } from './SlidesNotice';

export function installDocumentReader(): void {
  registerSourcesSlot('document', DocumentReader);
  registerSourcesSlot('slides', SlidesNotice);
}
