// What a drawing file holds and when a change of the editor is an edit. A
// drawing is any JSON object whose `elements` is an array (a blank file is an
// empty one); the change key leaves out zoom, scroll and selection, so only a
// change of shapes, files, background or grid counts. Nothing here throws.
export type { ParsedDrawing as DrawingData } from '../../agent/tools/drawingShapes';
/** The drawing in a file's text (a blank text is an empty drawing), or null when it is no drawing. */
export { parseDrawing } from '../../agent/tools/drawingShapes';

/** Drawings above this many characters are saved but no longer kept in the history. */
export { DRAWING_TEXT_LIMIT } from '../../sources/fileHistory';

/** The window event after every write of a drawing by the program, with the path as its detail; drawings shown as images redraw. */
export const DRAWING_SAVED_EVENT = 'zemro:drawing-saved';

/** The sum of the elements' versions, as the drawing library counts a scene's version. */
export function sumVersions(elements: readonly { version?: unknown }[]): number {
  return elements.reduce((sum, e) => sum + (typeof e.version === 'number' ? e.version : 0), 0);
}

/** The parts of a scene whose change is an edit, joined by ":". */
export function changeKey(
  sceneVersion: number,
  appState: { viewBackgroundColor?: unknown; gridModeEnabled?: unknown; gridSize?: unknown; gridStep?: unknown },
  files: Record<string, unknown>,
): string {
  return [sceneVersion, Object.keys(files).length, appState.viewBackgroundColor, appState.gridModeEnabled, appState.gridSize, appState.gridStep]
    .map((part) => String(part ?? ''))
    .join(':');
}

/** The initial appState of the editor: the file's, without collaborators (a Map the editor owns). */
export function initialAppState(appState: Record<string, unknown>): Record<string, unknown> {
  const { collaborators: _collaborators, ...rest } = appState;
  return rest;
}

const LANGUAGES: Record<string, string> = { en: 'en', zh: 'zh-CN', de: 'de-DE' };

/** The editor's language for the interface language. */
export const drawingLanguage = (language: string): string => LANGUAGES[language] ?? 'en';

/** Paths edited in this page; their tabs carry data-edited. */
export const editedPaths = new Set<string>();
