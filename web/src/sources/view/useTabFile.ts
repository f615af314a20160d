// What a file viewer loads for its tab: the text of a text-like file (read
// until stable), or an image as a data URL. It loads when the viewer opens,
// whenever the window gains focus and when the tree's version changes; an
// answer that arrives after the key changed or the viewer closed is dropped.
import { useEffect, useRef, useState } from 'react';

import { readFileStable, readImageDataUrl } from '../fileLoading';
import { isDrawing, isHtmlPage, textKind, fileKind } from '../fileKinds';
import type { LoadedText } from '../slots';
import { useSourcesStore } from '../sourcesStore';
import { errorCode } from './readErrorText';

export type TabFile =
  | ({ type: 'text' } & LoadedText)
  | { type: 'image'; path: string; url: string }
  | { type: 'error'; path: string; code: string }
  | null;

export const loadsText = (path: string): boolean => textKind(path) !== null || isHtmlPage(path) || isDrawing(path);
const loadsImage = (path: string): boolean => fileKind(path) === 'image';

export function useTabFile(path: string): TabFile {
  const [file, setFile] = useState<TabFile>(null);
  const treeVersion = useSourcesStore((s) => s.treeVersion);
  const reads = useRef(0);
  const [focusCount, setFocusCount] = useState(0);

  useEffect(() => {
    const onFocus = () => setFocusCount((n) => n + 1);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);

  // A new key starts from nothing.
  useEffect(() => {
    setFile(null);
  }, [path]);

  useEffect(() => {
    let live = true;
    if (loadsText(path)) {
      readFileStable(path).then(
        ({ text, written }) => live && setFile({ type: 'text', path, text, written, read: ++reads.current }),
        (error: unknown) => live && setFile({ type: 'error', path, code: errorCode(error) }),
      );
    } else if (loadsImage(path)) {
      readImageDataUrl(path).then(
        (url) => live && setFile({ type: 'image', path, url }),
        (error: unknown) => live && setFile({ type: 'error', path, code: errorCode(error) }),
      );
    }
    return () => {
      live = false;
    };
  }, [path, treeVersion, focusCount]);

  return file && file.path === path ? file : null;
}
