// Small checks and conversions of plain values that every layer needs, kept
// once here so no module grows its own copy.

/** A non-null object that is not an array: the shape a JSON object parses to. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Equal as JSON text; values JSON cannot write (cycles, BigInt) are never equal. */
export function sameJson(a: unknown, b: unknown): boolean {
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

/** A percent-encoded text decoded; one whose escapes are malformed stays as written. */
export function percentDecoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The value held within [low, high]; low wins when the bounds cross. */
export function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

/** An error the interface words in the user's language: a key of the interface texts and its values. */
export interface TextedError extends Error {
  textKey: string;
  textValues: Record<string, string>;
}

export function isTextedError(error: unknown): error is TextedError {
  const { textKey, textValues } = (error ?? {}) as Partial<TextedError>;
  return error instanceof Error && typeof textKey === 'string' && typeof textValues === 'object' && textValues !== null;
}

/**
 * What went wrong, as text: an error's message (with its name in front when
 * `withName` is set), anything else as a string.
 */
export function errorText(error: unknown, withName = false): string {
  if (error instanceof Error) return withName ? `${error.name}: ${error.message}` : error.message;
  return String(error);
}
