// The types of longText.mjs, for the front end's tests that use its texts.
export const endAddress: (end: string) => string;
export function paragraphs(chars: number, end: string): string;
export function ordinaryParagraph(chars: number): string;
export function markdownShapes(chars: number): Array<[string, string]>;
