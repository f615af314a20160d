// The types of longText.mjs, for the front end's tests that use its texts.
export const endAddress: (end: string) => string;
export function paragraphs(chars: number, end: string): string;
export function ordinaryParagraph(chars: number): string;
export function markdownShapes(chars: number): Array<[string, string]>;
export function blockShapes(chars: number): Array<[string, string]>;
export function allMarkdownShapes(chars: number): Array<[string, string]>;
export function readingList(items?: number): string;
export function ordinaryMarkdown(): Array<[string, string]>;
export function ordinaryBlocks(chars: number, seed?: number): string;
export function betweenOrdinary(shape: string, chars?: number): string;
