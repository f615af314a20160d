// Review panels of the two messages that carry no page edits: a language
// version of a page and a volume from the community library.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { resolveTarget, type InboxItem } from '../../model/change';
import { isRightToLeft, languageDisplayName, normalizeLanguage } from '../../model/language';
import { normalizeMathDelimiters } from '../../model/sections';
import { useAppStore } from '../../store/appStore';
import { IMPORT_PAGE_CAP } from '../../store/slices/incoming';
import { SentenceDiffView } from './SentenceDiffView';
import { IncomingRefusedError } from '../../store/slices/errors';

type T = ReturnType<typeof useTranslation>['t'];

/** The text a translation refusal shows. */
export function translationErrorText(t: T, error: unknown): string {
  const code = error instanceof IncomingRefusedError ? error.code : error instanceof Error ? error.message : '';
  switch (code) {
    case 'translation_target_unresolved':
      return error instanceof IncomingRefusedError && error.otherVolume ? t('ingest.translation.otherVolume') : t('ingest.translation.unresolved');
    case 'translation_target_ambiguous':
      return t('ingest.translation.ambiguous');
    case 'translation_lang_unrecognized':
      return t('ingest.translation.langUnknown');
    case 'translation_body_missing':
      return t('ingest.translation.bodyMissing');
    default:
      return t('ingest.translation.saveFailed');
  }
}

/** The text an import refusal shows. */
export function importErrorText(t: T, error: unknown): string {
  const code = error instanceof IncomingRefusedError ? error.code : error instanceof Error ? error.message : '';
  switch (code) {
    case 'import_signin_required':
      return t('ingest.import.signIn');
    case 'import_too_large':
      return t('ingest.import.tooLarge', { cap: IMPORT_PAGE_CAP });
    case 'import_snapshot_invalid':
      return t('ingest.import.invalid');
    default:
      return t('ingest.import.failed');
  }
}

const payloadText = (item: InboxItem, key: string): string => {
  const value = (item.payload as unknown as Record<string, unknown>)[key];
  return typeof value === 'string' ? value : '';
};

/** One action of a panel at a time: which one runs, and the text of the last failure. */
function usePanelAction<K extends string>() {
  const [busy, setBusy] = useState<K | null>(null);
  const [error, setError] = useState<string | null>(null);
  const perform = async (kind: K, action: () => Promise<void>, failureText: (error: unknown) => string) => {
    setBusy(kind);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(null);
    }
  };
  return { busy, error, perform };
}

interface PanelProps {
  item: InboxItem;
  otherVolumeNote: string | null;
  onCancel: () => void;
  onDiscard: () => Promise<void>;
  onDone: (pageId: string | null) => void;
}

export function TranslationPanel({ item, otherVolumeNote, onCancel, onDiscard, onDone }: PanelProps) {
  const { t, i18n } = useTranslation();
  const acceptTranslation = useAppStore((s) => s.acceptTranslation);
  const nodes = useAppStore((s) => s.nodes);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const translations = useAppStore((s) => s.translations);
  const { busy, error, perform } = usePanelAction<'adding' | 'discarding'>();

  const title = payloadText(item, 'title').trim() || t('ingest.conversation');
  const code = normalizeLanguage(payloadText(item, 'lang'));
  const langName = code ? languageDisplayName(code, i18n.language) : null;
  const target: Record<string, unknown> = { title: payloadText(item, 'title') };
  const chapter = (item.payload as unknown as Record<string, unknown>).category_path;
  if (typeof chapter === 'string') target.category_path = chapter;
  const pageId = resolveTarget(
    nodes.filter((page) => page.treeId === activeTreeId),
    target,
  );
  const stored = pageId && code ? translations.find((tr) => tr.id === `${pageId}:${code}`) : undefined;
  const body = normalizeMathDelimiters(payloadText(item, 'body_md'));
  const summary = payloadText(item, 'summary');
  const dir = isRightToLeft(code) ? 'rtl' : undefined;

  const add = () =>
    perform(
      'adding',
      async () => {
        await acceptTranslation(item);
        onDone(pageId);
      },
      (e) => translationErrorText(t, e),
    );
  const discard = () =>
    perform('discarding', onDiscard, (e) => {
      console.warn('[translation] discard failed', e);
      return t('ingest.translation.saveFailed');
    });

  return (
    <section className="zi-panel" data-translation-panel="">
      <h2>{langName ? t('ingest.translation.heading', { lang: langName, title }) : t('ingest.translation.headingUnknown', { title })}</h2>
      <p className="zi-muted">{t('ingest.translation.keeps')}</p>
      {otherVolumeNote && <p className="zi-note">{otherVolumeNote}</p>}
      {stored && (
        <div className="zi-replaces">
          <h3>{t('ingest.translation.replaces', { lang: langName ?? code })}</h3>
          <SentenceDiffView before={stored.bodyMd} after={body} same={t('ingest.translation.same')} />
        </div>
      )}
      {summary.trim() !== '' && (
        <>
          <h3>{t('ingest.translation.summary')}</h3>
          <p dir={dir} className="zi-plain">
            {normalizeMathDelimiters(summary)}
          </p>
        </>
      )}
      <h3>{t('ingest.translation.body')}</h3>
      <pre dir={dir} className="zi-plain">
        {body}
      </pre>
      {error && (
        <p className="zi-error" role="alert">
          {error}
        </p>
      )}
      <div className="zi-buttons">
        <button type="button" onClick={onCancel} disabled={busy !== null}>
          {t('common.cancel')}
        </button>
        <button type="button" onClick={() => void discard()} disabled={busy !== null}>
          {busy === 'discarding' ? t('ingest.discarding') : t('ingest.discard')}
        </button>
        <button type="button" className="zi-primary" onClick={() => void add()} disabled={busy !== null} data-add-version="">
          {busy === 'adding' ? t('ingest.translation.adding') : t('ingest.translation.add')}
        </button>
      </div>
    </section>
  );
}

export function ImportPanel({ item, onCancel, onDiscard, onDone }: Omit<PanelProps, 'otherVolumeNote'>) {
  const { t } = useTranslation();
  const importCommunityVolume = useAppStore((s) => s.importCommunityVolume);
  const { busy, error, perform } = usePanelAction<'importing' | 'discarding'>();
  const title = payloadText(item, 'title').trim() || t('ingest.conversation');

  const run = () =>
    perform(
      'importing',
      async () => {
        await importCommunityVolume(item);
        onDone(null);
      },
      (e) => importErrorText(t, e),
    );
  const discard = () =>
    perform('discarding', onDiscard, (e) => {
      console.warn('[import] discard failed', e);
      return t('ingest.import.failed');
    });

  return (
    <section className="zi-panel" data-import-panel="">
      <h2>{t('ingest.import.heading', { title })}</h2>
      <p className="zi-muted">{t('ingest.import.shelf')}</p>
      {error && (
        <p className="zi-error" role="alert">
          {error}
        </p>
      )}
      <div className="zi-buttons">
        <button type="button" onClick={onCancel} disabled={busy !== null}>
          {t('common.cancel')}
        </button>
        <button type="button" onClick={() => void discard()} disabled={busy !== null}>
          {busy === 'discarding' ? t('ingest.discarding') : t('ingest.discard')}
        </button>
        <button type="button" className="zi-primary" onClick={() => void run()} disabled={busy !== null}>
          {busy === 'importing' ? t('ingest.import.importing') : t('ingest.import.run')}
        </button>
      </div>
    </section>
  );
}
