// Puts the PDF reader into the sources view and hands the highlight store its
// repository; requests to open a PDF at a page reach the reader through pdfGoto.
// The reader loads with the first PDF opened.
import { registerLazySlot } from '../slots';
import { setPdfAnnotationRepository, type PdfAnnotation, type PdfAnnotationRepository } from './annotationStore';
import { readRects } from './geometry';

/** The desktop repository's rows, whose rectangles are read loosely. */
export interface PdfAnnotationRows {
  listPdfAnnotations(fingerprint: string): Promise<(Omit<PdfAnnotation, 'rects'> & { rects: unknown })[]>;
  putPdfAnnotation(annotation: PdfAnnotation): Promise<void>;
  deletePdfAnnotation(id: string): Promise<void>;
}

export function installPdfReader(rows: PdfAnnotationRows): void {
  const repository: PdfAnnotationRepository = {
    listPdfAnnotations: async (fingerprint) => (await rows.listPdfAnnotations(fingerprint)).map((row) => ({ ...row, rects: readRects(row.rects) })),
    putPdfAnnotation: (a) => rows.putPdfAnnotation(a),
    deletePdfAnnotation: (id) => rows.deletePdfAnnotation(id),
  };
  setPdfAnnotationRepository(repository);
  registerLazySlot('pdf', () => import('./PdfReader').then((m) => m.PdfReader));
}
