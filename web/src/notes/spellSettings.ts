// The user's spelling settings, shared by every editor of the page: the words
// added to the dictionary (lower-cased) and the files with marking switched off.
// Both live in local storage; a broken stored list reads as empty and a failed
// write is ignored, so nothing here throws.
import { create } from 'zustand';

import { readStored, writeStored } from '../model/localStore';

export const IGNORED_KEY = 'zemro.desktop.spell.ignored';
export const OFF_FILES_KEY = 'zemro.desktop.spell.offFiles';

function readList(key: string): string[] {
  try {
    const parsed: unknown = JSON.parse(readStored(key) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

// A refused write leaves the setting for this page only.
const writeList = (key: string, list: string[]) => void writeStored(key, JSON.stringify(list));

/** A file's spell key: the workspace's absolute path (or ""), "|", its workspace-relative path. */
export function spellKey(workspacePath: string | null | undefined, relativePath: string): string {
  return `${workspacePath ?? ''}|${relativePath}`;
}

export interface SpellSettings {
  ignored: string[];
  off: string[];
  /** Adds the word lower-cased unless it is there. */
  ignore: (word: string) => void;
  /** Removes the lower-cased word. */
  unignore: (word: string) => void;
  /** Marking for the file off (`on` true) or back on. */
  setOff: (key: string, on: boolean) => void;
}

export const spellSettings = create<SpellSettings>((set, get) => ({
  ignored: readList(IGNORED_KEY),
  off: readList(OFF_FILES_KEY),
  ignore: (word) => {
    const lower = word.toLowerCase();
    if (get().ignored.includes(lower)) return;
    const ignored = [...get().ignored, lower];
    writeList(IGNORED_KEY, ignored);
    set({ ignored });
  },
  unignore: (word) => {
    const lower = word.toLowerCase();
    const ignored = get().ignored.filter((w) => w !== lower);
    writeList(IGNORED_KEY, ignored);
    set({ ignored });
  },
  setOff: (key, on) => {
    const off = get().off.filter((k) => k !== key);
    if (on) off.push(key);
    writeList(OFF_FILES_KEY, off);
    set({ off });
  },
}));
