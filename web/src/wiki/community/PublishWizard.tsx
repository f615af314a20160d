// The publish wizard: details (title, description, tags, discipline,
// language, the author shown read-only) → preview of the community card →
// success. Defaults come from the volume's pages; for a published volume the
// copy's stored details fill the fields the user has not touched yet. Nothing
// local changes until the cloud accepted the snapshot.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { getCloudClient } from '../../cloud/client';
import { communityManageUrl, readDisplayName, readPublishedDetails } from '../../cloud/community';
import { DISCIPLINES, isDiscipline, VolumeTooLargeError, type Discipline } from '../../cloud/volumePublish';
import { KNOWLEDGE_LANG_KEY } from '../../ingest/settings';
import { readStored } from '../../model/localStore';
import type { Volume } from '../../model/types';
import { errorText } from '../../model/values';
import { useAppStore } from '../../store/appStore';
import { openExternal } from '../../shell/widgets/webSite';
import { DialogFrame } from '../toc/tocParts';
import { disciplineKey, splitTags } from './publishForm';
import { chapterSummary, overviewLanguage, volumeOverview } from './volumeOverview';

type Step = 'details' | 'preview' | 'done';
type Field = 'title' | 'description' | 'tags' | 'language' | 'discipline';

const PREVIEW_CHAPTERS = 4;

/** The account's display name, else the part of its address before the at sign, else nothing. */
async function authorOf(user: { id: string; email: string | null }): Promise<string> {
  const client = getCloudClient();
  const name = client ? await readDisplayName(client, user.id).catch(() => null) : null;
  return name ?? (user.email ? user.email.split('@')[0].trim() : '');
}

export function openCommunityManagement(language: string): void {
  void openExternal(communityManageUrl(language));
}

/** A labelled text field of the details step; `name` marks it for tests and the field it touches. */
function TextField(props: { name: string; label: string; value: string; placeholder?: string; rows?: number; autoFocus?: boolean; onChange: (value: string) => void }) {
  const { name, label, value, placeholder, rows, autoFocus, onChange } = props;
  const common = { className: rows ? 'zt-input zc-description' : 'zt-input', value, placeholder, autoFocus, [`data-publish-${name}`]: '' };
  return (
    <label className="zt-field">
      <span className="zt-field-label">{label}</span>
      {rows ? <textarea {...common} rows={rows} onChange={(e) => onChange(e.target.value)} /> : <input {...common} onChange={(e) => onChange(e.target.value)} />}
    </label>
  );
}

export function PublishWizard({ volume, onClose }: { volume: Volume; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const user = useAppStore((s) => s.user);
  const nodes = useAppStore((s) => s.nodes);
  const quizzes = useAppStore((s) => s.quizzes);
  const pages = useMemo(() => nodes.filter((page) => page.treeId === volume.id), [nodes, volume.id]);
  const republish = Boolean(volume.publishedVolumeId);

  const [defaults] = useState(() => {
    const knowledge = readStored(KNOWLEDGE_LANG_KEY);
    const overview = volumeOverview(pages, overviewLanguage(knowledge, i18n.language || 'en'));
    return {
      title: volume.name.trim() || overview.title,
      description: overview.description,
      tags: overview.tags.join(', '),
      language: knowledge?.trim() || 'English',
      discipline: (isDiscipline(overview.discipline) ? overview.discipline : 'Others') as Discipline,
    };
  });
  const [step, setStep] = useState<Step>('details');
  const [title, setTitle] = useState(defaults.title);
  const [description, setDescription] = useState(defaults.description);
  const [tagsText, setTagsText] = useState(defaults.tags);
  const [language, setLanguage] = useState(defaults.language);
  const [discipline, setDiscipline] = useState<Discipline | null>(republish ? null : defaults.discipline);
  const [disciplineKnown, setDisciplineKnown] = useState(!republish);
  const [author, setAuthor] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const touched = useRef(new Set<Field>());
  const touch = (field: Field) => touched.current.add(field);
  const edit = (field: Field, set: (value: string) => void) => (value: string) => {
    touch(field);
    set(value);
  };

  useEffect(() => {
    if (!user) return;
    let live = true;
    void authorOf(user).then((name) => {
      if (live) setAuthor(name);
    });
    return () => {
      live = false;
    };
  }, [user]);

  useEffect(() => {
    const copyId = volume.publishedVolumeId;
    const client = getCloudClient();
    if (!copyId) return;
    let live = true;
    const read = client ? readPublishedDetails(client, copyId) : Promise.reject(new Error('the cloud is not configured'));
    read
      .then((details) => {
        if (!live || !details) return;
        const untouched = (field: Field) => !touched.current.has(field);
        if (untouched('discipline') && isDiscipline(details.discipline)) setDiscipline(details.discipline);
        if (untouched('title') && details.title?.trim()) setTitle(details.title);
        if (untouched('language') && details.language?.trim()) setLanguage(details.language);
        if (untouched('description') && typeof details.description === 'string') setDescription(details.description);
      })
      .catch((failure: unknown) => console.warn('[publish] published details not read', errorText(failure)))
      .finally(() => {
        if (live) setDisciplineKnown(true);
      });
    return () => {
      live = false;
    };
  }, [volume.publishedVolumeId]);

  const summary = useMemo(() => chapterSummary(pages), [pages]);
  const pageIds = useMemo(() => new Set(pages.map((page) => page.id)), [pages]);
  const quizCount = useMemo(() => quizzes.filter((quiz) => pageIds.has(quiz.nodeId)).length, [quizzes, pageIds]);
  const chapterCount = summary.filter((group) => group.name !== '').length;
  const tags = splitTags(tagsText);
  const chosen = touched.current.has('discipline') || disciplineKnown ? discipline : null;

  const toPreview = () => {
    setStep('preview');
    useAppStore
      .getState()
      .ensureVolumeRecords(volume.id)
      .catch(() => undefined);
  };
  const backToDetails = () => {
    setError(null);
    setStep('details');
  };

  const publish = async () => {
    setBusy(true);
    setError(null);
    try {
      await useAppStore.getState().publishVolumeToCommunity(volume.id, {
        title: title.trim(),
        description: description.trim(),
        language: language.trim() || 'English',
        tags,
        authorName: author.trim() || null,
        discipline: chosen,
      });
      setStep('done');
    } catch (failure) {
      if (failure instanceof VolumeTooLargeError) setError(t('community.publish.tooLarge'));
      else setError(errorText(failure) || t('community.publish.error'));
    } finally {
      setBusy(false);
    }
  };

  const heading = republish ? t('community.publish.titleRepublish') : t('community.publish.title');

  if (step === 'done') {
    return (
      <DialogFrame name="publish" title={heading} onClose={onClose}>
        <div className="zc-success" data-publish-success="">
          <span className="zc-check" aria-hidden="true">
            ✓
          </span>
          <p className="zc-success-title">{t('community.publish.successTitle')}</p>
        </div>
        <div className="zs-dialog-actions">
          <button type="button" className="zs-btn zq-press" data-publish-manage="" onClick={() => openCommunityManagement(i18n.language || 'en')}>
            {t('community.publish.manageVolumes')}
          </button>
          <button type="button" className="zs-btn zs-btn-primary zq-press" data-publish-close="" onClick={onClose}>
            {t('common.close')}
          </button>
        </div>
      </DialogFrame>
    );
  }

  const stepLine = (
    <div className="zc-steps" data-publish-step={step}>
      {step === 'preview' && (
        <button type="button" className="zt-icon-btn" aria-label={t('community.publish.backToEdit')} disabled={busy} onClick={backToDetails}>
          ←
        </button>
      )}
      <span className={step === 'details' ? 'is-current' : ''}>{t('community.publish.stepDetails')}</span>
      <span aria-hidden="true">→</span>
      <span className={step === 'preview' ? 'is-current' : ''}>{t('community.publish.stepPreview')}</span>
    </div>
  );

  if (step === 'details') {
    const canPreview = title.trim() !== '' && !busy;
    return (
      <DialogFrame name="publish" title={heading} busy={busy} onClose={onClose}>
        {stepLine}
        <TextField name="title" label={t('community.publish.titleLabel')} value={title} autoFocus placeholder={t('community.publish.titlePlaceholder')} onChange={edit('title', setTitle)} />
        <TextField
          name="description"
          label={t('community.publish.descriptionLabel')}
          value={description}
          rows={3}
          placeholder={t('community.publish.descriptionPlaceholder')}
          onChange={edit('description', setDescription)}
        />
        <TextField name="tags" label={t('community.publish.tagsLabel')} value={tagsText} placeholder={t('community.publish.tagsPlaceholder')} onChange={edit('tags', setTagsText)} />
        <div className="zc-row">
          <label className="zt-field">
            <span className="zt-field-label">{t('community.publish.disciplineLabel')}</span>
            <select
              className="zt-input"
              value={discipline ?? ''}
              disabled={!disciplineKnown && !touched.current.has('discipline')}
              data-publish-discipline=""
              onChange={(e) => {
                touch('discipline');
                if (isDiscipline(e.target.value)) setDiscipline(e.target.value);
              }}
            >
              {discipline === null && <option value="" disabled />}
              {DISCIPLINES.map((name) => (
                <option key={name} value={name}>
                  {t(disciplineKey(name))}
                </option>
              ))}
            </select>
          </label>
          <TextField name="language" label={t('community.publish.languageLabel')} value={language} onChange={edit('language', setLanguage)} />
        </div>
        <p className="zc-author">
          <span className="zt-field-label">{t('community.publish.authorLabel')}</span> <span data-publish-author="">{author}</span>
        </p>
        <div className="zs-dialog-actions">
          <button type="button" className="zs-btn zq-press" disabled={busy} onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="button" className="zs-btn zs-btn-primary zq-press" disabled={!canPreview} data-publish-preview="" onClick={toPreview}>
            {t('community.publish.preview')}
          </button>
        </div>
      </DialogFrame>
    );
  }

  const meta = [author.trim() || null, chosen ? t(disciplineKey(chosen)) : null].filter((part): part is string => part !== null);
  return (
    <DialogFrame name="publish" title={t('community.publish.previewTitle')} busy={busy} onClose={onClose} wide>
      {stepLine}
      <div className="zc-card" data-publish-card="">
        <span className="zc-card-eyebrow">{t('community.publish.previewCommunity')}</span>
        <h3 className="zc-card-title">{title.trim()}</h3>
        <p className="zt-muted zc-card-meta">
          {meta.map((part) => `${part} · `).join('')}
          {language.trim() || 'English'}
        </p>
        <p className="zc-stats" data-publish-stats="">
          <span>
            <b>{pages.length}</b> {t('community.publish.statPages', { count: pages.length })}
          </span>
          <span>
            <b>{quizCount}</b> {t('community.publish.statQuizzes', { count: quizCount })}
          </span>
          <span>
            <b>{chapterCount}</b> {t('community.publish.statChapters', { count: chapterCount })}
          </span>
        </p>
        {description.trim() && <p className="zc-card-description">{description.trim()}</p>}
        {tags.length > 0 && (
          <p className="zc-tags">
            {tags.map((tag) => (
              <span key={tag} className="zt-chip" data-publish-tag={tag}>
                {tag}
              </span>
            ))}
          </p>
        )}
        <ul className="zc-chapters">
          {summary.slice(0, PREVIEW_CHAPTERS).map((group) => (
            <li key={group.name || '\u0000'}>
              <span>{group.name || t('community.publish.previewUncategorized')}</span>
              <span className="zt-muted">{t('community.publish.chapterPages', { count: group.pages })}</span>
            </li>
          ))}
          {summary.length > PREVIEW_CHAPTERS && (
            <li className="zt-muted">{t('community.publish.moreChapters', { count: summary.length - PREVIEW_CHAPTERS })}</li>
          )}
        </ul>
      </div>
      <div className="zc-scope">
        <div>
          <b>{t('community.publish.publicLabel')}</b>
          <p className="zt-muted">{t('community.publish.publicItems')}</p>
        </div>
        <div>
          <b>{t('community.publish.privateLabel')}</b>
          <p className="zt-muted">{t('community.publish.privateItems')}</p>
        </div>
      </div>
      {error && (
        <p className="zc-error" role="alert" data-publish-error="">
          {error}
        </p>
      )}
      <div className="zs-dialog-actions">
        <button type="button" className="zs-btn zq-press" disabled={busy} onClick={backToDetails}>
          {t('community.publish.backToEdit')}
        </button>
        <button type="button" className="zs-btn zs-btn-primary zq-press" disabled={busy} data-publish-confirm="" onClick={() => void publish()}>
          {busy ? t('community.publish.publishing') : republish ? t('community.publish.republish') : t('community.publish.confirmPublish')}
        </button>
      </div>
    </DialogFrame>
  );
}
