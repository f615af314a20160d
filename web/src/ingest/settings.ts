// Filing options that the Ingest page remembers between visits. The
// file-under chapter is deliberately not stored: it starts at Auto each time.

export const KNOWLEDGE_LANG_KEY = 'zemro.knowledgeLang';
export const INGEST_DIRECTIVE_KEY = 'zemro.ingestDirective';

export const DEFAULT_KNOWLEDGE_LANG = 'English';

// Storage may be missing (tests, locked-down web views) or throw on access;
// a filing option is never worth an error.
function read(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // ignored: the value stays for this visit only
  }
}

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
