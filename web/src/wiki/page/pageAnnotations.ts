// The annotations of the page on screen: all of them, those drawn in the
// shown language, and those the notes list (the shown language's and those of
// languages the page no longer has).
import { useMemo } from 'react';
import type { Annotation } from '../../model/types';
import { useAppStore } from '../../store/appStore';

const EMPTY_ANNOTATIONS: Annotation[] = [];

export function usePageAnnotations(pageId: string, shownLang: string | null, langs: readonly string[]) {
  const allAnnotations = useAppStore((s) => s.annotations);
  const pageAnnotations = useMemo(
    () => (allAnnotations.some((a) => a.nodeId === pageId) ? allAnnotations.filter((a) => a.nodeId === pageId) : EMPTY_ANNOTATIONS),
    [allAnnotations, pageId],
  );
  const shownAnnotations = useMemo(() => pageAnnotations.filter((a) => (a.lang ?? null) === shownLang), [pageAnnotations, shownLang]);
  const listedAnnotations = useMemo(
    () => pageAnnotations.filter((a) => (a.lang ?? null) === shownLang || (a.lang !== null && !langs.includes(a.lang))),
    [pageAnnotations, shownLang, langs],
  );
  return { pageAnnotations, shownAnnotations, listedAnnotations };
}
