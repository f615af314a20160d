// The language a page is shown in: the chosen language version when the page
// has it, else the original; with the text and the editor key that go with it.
import { useMemo } from 'react';
import type { WikiNode } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { versionId } from './editing';

/** `lang` is the chosen language, or null for the original (a review always shows the original). */
export function usePageLanguage(pageId: string, page: WikiNode | undefined, lang: string | null) {
  const allTranslations = useAppStore((s) => s.translations);
  const translations = useMemo(
    () => allTranslations.filter((x) => x.nodeId === pageId).sort((a, b) => String(a.lang).localeCompare(String(b.lang))),
    [allTranslations, pageId],
  );
  const langs = useMemo(() => translations.map((x) => x.lang), [translations]);
  const shownLang = lang !== null && langs.includes(lang) ? lang : null;
  const version = shownLang ? translations.find((x) => x.lang === shownLang) : undefined;
  const shownBody = version ? version.bodyMd : (page?.bodyMd ?? '');
  const shownSummary = version ? version.summary : (page?.summary ?? '');
  const targetKey = shownLang ? versionId(pageId, shownLang) : pageId;
  return { langs, shownLang, shownBody, shownSummary, targetKey };
}
