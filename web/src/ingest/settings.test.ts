import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadIngestDirective, loadKnowledgeLang, saveIngestDirective, saveKnowledgeLang } from './settings';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
  };
}

describe('stored filing options', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('defaults to English and no directive when nothing or an empty language is stored', () => {
    vi.stubGlobal('localStorage', memoryStorage());
    expect(loadKnowledgeLang()).toBe('English');
    expect(loadIngestDirective()).toBe('');
    vi.stubGlobal('localStorage', memoryStorage({ 'zemro.knowledgeLang': '' }));
    expect(loadKnowledgeLang()).toBe('English');
  });

  it('writes and reads back under the keys the other screens share', () => {
    const storage = memoryStorage();
    vi.stubGlobal('localStorage', storage);
    saveKnowledgeLang('German');
    saveIngestDirective('Focus on the math.');
    expect(Object.fromEntries(storage.data)).toEqual({
      'zemro.knowledgeLang': 'German',
      'zemro.ingestDirective': 'Focus on the math.',
    });
    expect(loadKnowledgeLang()).toBe('German');
    expect(loadIngestDirective()).toBe('Focus on the math.');
  });

  it('falls back to the defaults when storage is missing or throws', () => {
    vi.stubGlobal('localStorage', undefined);
    expect(loadKnowledgeLang()).toBe('English');
    expect(() => saveIngestDirective('x')).not.toThrow();
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
    };
    vi.stubGlobal('localStorage', broken);
    expect(loadIngestDirective()).toBe('');
    expect(() => saveKnowledgeLang('German')).not.toThrow();
  });
});
