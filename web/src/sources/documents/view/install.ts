// Puts the document reader and the presentation notice into the sources view.
// The reader (with the Markdown view it draws pages in) loads with the first document opened.
import './documents.css';
import { registerLazySlot, registerSourcesSlot } from '../../slots';
import { SlidesNotice } from './SlidesNotice';

export function installDocumentReader(): void {
  registerLazySlot('document', () => import('./DocumentReader').then((m) => m.DocumentReader));
  registerSourcesSlot('slides', SlidesNotice);
}
