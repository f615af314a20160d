// What the other readers of the program (text files, PDFs, office documents)
// take from the page annotations: selection check and anchor, the selection as
// Markdown, the floating toolbar, bubble and popover, placement and colours.
export { activeSelection, checkAnchor, foldSpace, type Anchor, type AnchorCheck, type RefusalReason } from './annotations/anchor';
export { AnnotationPopover, type AnnotationPopoverProps } from './annotations/AnnotationPopover';
export {
  ANNOTATION_COLORS,
  ANNOTATION_COLOR_KEY,
  annotationColor,
  normalizeAnnotationColor,
  setAnnotationColor,
  type AnnotationColor,
} from './annotations/colors';
export { PageNotes, type PageNotesProps } from './annotations/PageNotes';
export { placePopover, usePlacement, type FloatAnchor, type Side } from './annotations/placement';
export { annotationInputs, markOf, newAnnotation, ReadingAnnotations, useAnnotationInputs, type ReadingAnnotationsProps } from './annotations/ReadingAnnotations';
export { RefusalBubble, SelectionToolbar, type SelectionToolbarProps } from './annotations/SelectionToolbar';
export { markdownImages, selectionToMarkdown, type SelectionImage } from './annotations/selectionMarkdown';
export { useSelectionAsk } from './annotations/useSelectionAsk';
export { useFollowLayout, useSelectionWatch } from './annotations/selectionWatch';
