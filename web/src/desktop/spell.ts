// The spell-check commands. The host answers a list, or "busy" / "unavailable";
// both wrappers pass the answer or the error through unchanged.
import { invoke } from './ipc';

/** A misspelled word in UTF-16 code units of the checked text. */
export interface SpellingRange {
  start: number;
  length: number;
}

export function spellCheck(text: string, languages: string[]): Promise<SpellingRange[]> {
  return invoke<SpellingRange[]>('spell_check', { text, languages });
}

/** At most 6 replacements, best first; [] for a word every language accepts. */
export function spellSuggest(word: string, languages: string[]): Promise<string[]> {
  return invoke<string[]>('spell_suggest', { word, languages });
}
