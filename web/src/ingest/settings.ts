// Filing options that the Ingest page remembers between visits. The
// file-under chapter is deliberately not stored: it starts at Auto each time.

import { readStored, writeStored } from '../model/localStore';

export const KNOWLEDGE_LANG_KEY = 'zemro.knowledgeLang';
export const INGEST_DIRECTIVE_KEY = 'zemro.ingestDirective';

export const DEFAULT_KNOWLEDGE_LANG = 'English';

// Storage may be missing (tests, locked-down web views) or throw on access;
// a filing option is never worth an error.
const read = readStored;
// A refused write keeps the value for this visit only.
const write = (key: string, value: string): void => void writeStored(key, value);

/** The writing language; "English" when none is stored or the stored one is empty. */
export function loadKnowledgeLang(): string {
  return read(KNOWLEDGE_LANG_KEY) || DEFAULT_KNOWLEDGE_LANG;
}

export function saveKnowledgeLang(language: string): void {
  write(KNOWLEDGE_LANG_KEY, language);
}

/** The user's standing instruction for filing runs; empty by default. */
export function loadIngestDirective(): string {
  return read(INGEST_DIRECTIVE_KEY) ?? '';
}

export function saveIngestDirective(directive: string): void {
  write(INGEST_DIRECTIVE_KEY, directive);
}
