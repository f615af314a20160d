// The manual filing path: copy the prompt, run it in any chatbot, paste the reply.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AutoGrowTextarea } from '../../shell/widgets/AutoGrowTextarea';
import { chipPressed, toggleChip } from '../review';
import { ChapterPicker } from './ChapterPicker';

const LANGUAGES: [string, string][] = [
  ['English', 'English'],
  ['Chinese', '中文'],
  ['German', 'Deutsch'],
];
const CHIPS = ['language', 'diagrams', 'quizzes'] as const;

interface Props {
  chapters: readonly string[];
  fileUnder: string;
  onFileUnder: (path: string) => void;
  language: string;
  onLanguage: (value: string) => void;
  directive: string;
  onDirective: (value: string) => void;
  prompt: () => string;
  onCopy: () => Promise<boolean>;
  pasted: string;
  onPaste: (value: string) => void;
  /** False when the box holds text that yields no candidate. */
  readable: boolean;
  onContinue: () => boolean;
}

export function ManualTab(props: Props) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const [copyDone, setCopyDone] = useState(false);
  const [copyFailed, setCopyFailed] = useState(false);
  const [preview, setPreview] = useState(false);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [other, setOther] = useState(() => !LANGUAGES.some(([value]) => value === props.language));
  const [unreadable, setUnreadable] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const hasPaste = props.pasted.trim() !== '';
  const summary = [props.fileUnder, props.language && props.language.toLowerCase() !== 'english' ? props.language : ''].filter(Boolean).join(' · ') || t('ingest.picker.auto');

  const copy = async () => {
    const ok = await props.onCopy();
    if (ok) {
      setCopied(true);
      setCopyDone(true);
      setCopyFailed(false);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 1500);
    } else {
      setCopyFailed(true);
      setPreview(true);
    }
  };

  const step = (done: boolean, active: boolean) => (done ? 'is-done' : active ? 'is-active' : '');
  // Only a paste that yields pages counts, and the chatbot ran only a prompt that was copied.
  const pasteDone = hasPaste && props.readable && !unreadable;
  const runDone = copyDone && pasteDone;

  return (
    <section className="zi-manual" data-manual-tab="">
      <ol className="zi-tracker">
        <li className={step(copyDone, !copyDone)} data-step="copy">
          {t('ingest.manual.stepCopy')}
        </li>
        <li className={step(runDone, copyDone && !runDone)} data-step="run">
          {t('ingest.manual.stepRun')}
        </li>
        <li className={step(pasteDone, false)} data-step="paste">
          {t('ingest.manual.stepPaste')}
        </li>
      </ol>

      <details className="zi-options" open={optionsOpen} onToggle={(e) => setOptionsOpen((e.target as HTMLDetailsElement).open)}>
        <summary>
          {t('ingest.manual.options')} <span className="zi-chip">{summary}</span>
        </summary>
        <label className="zi-field">
          <span>{t('ingest.manual.category')}</span>
          <ChapterPicker chapters={props.chapters} value={props.fileUnder} allowAuto onChange={props.onFileUnder} />
        </label>
        <label className="zi-field">
          <span title={t('ingest.manual.languageHint')} data-language-hint="">
            {t('ingest.manual.language')} <InfoIcon />
          </span>
          <select
            value={other ? 'other' : props.language}
            onChange={(e) => {
              if (e.target.value === 'other') {
                setOther(true);
                props.onLanguage('');
              } else {
                setOther(false);
                props.onLanguage(e.target.value);
              }
            }}
          >
            {LANGUAGES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
            <option value="other">{t('ingest.manual.other')}</option>
          </select>
          {other && <input value={props.language} placeholder={t('ingest.manual.otherPlaceholder')} onChange={(e) => props.onLanguage(e.target.value)} />}
        </label>
      </details>

      <div className="zi-card zi-copy" data-tour="copy">
        <h3>{t('ingest.manual.copyTitle')}</h3>
        <button type="button" className="zi-primary" data-copy-prompt="" onClick={() => void copy()}>
          {copied ? t('ingest.manual.copied') : t('ingest.manual.copy')}
        </button>
        {copyFailed && <p className="zi-error">{t('ingest.manual.copyFailed')}</p>}
        <div className="zi-directive">
          <label>
            {t('ingest.manual.directive')} <span className="zi-muted">{t('ingest.manual.optional')}</span> <span className="zi-chip">{t('ingest.manual.priority')}</span>
            {props.directive !== '' && (
              <button type="button" className="zi-link" onClick={() => props.onDirective('')}>
                {t('ingest.manual.clear')}
              </button>
            )}
          </label>
          <AutoGrowTextarea value={props.directive} placeholder={t('ingest.manual.directivePlaceholder')} onChange={props.onDirective} />
          <div className="zi-chips">
            {CHIPS.map((chip) => {
              const text = t(`ingest.chips.${chip}Text`);
              const pressed = chipPressed(props.directive, text);
              return (
                <button key={chip} type="button" aria-pressed={pressed} className="zi-chip-button" onClick={() => props.onDirective(toggleChip(props.directive, text))}>
                  {t(`ingest.chips.${chip}`)}
                </button>
              );
            })}
          </div>
        </div>
        <button type="button" className="zi-link" onClick={() => setPreview((p) => !p)}>
          {preview ? t('ingest.manual.hide') : t('ingest.manual.preview')}
        </button>
        {preview && (
          <pre className="zi-plain zi-prompt" data-prompt-preview="">
            {props.prompt()}
          </pre>
        )}
      </div>

      <p className="zi-muted">{t('ingest.manual.runCaption')}</p>

      <div className="zi-card zi-paste" data-tour="paste">
        <h3>{t('ingest.manual.pasteTitle')}</h3>
        <textarea
          value={props.pasted}
          data-paste-box=""
          placeholder={t('ingest.manual.pastePlaceholder')}
          onChange={(e) => {
            setUnreadable(false);
            props.onPaste(e.target.value);
          }}
        />
        {hasPaste && (!props.readable || unreadable) && (
          <p className="zi-error" data-unreadable="">
            {t('ingest.manual.unreadable')}
          </p>
        )}
        <button
          type="button"
          className="zi-primary"
          data-tour="continue"
          data-continue=""
          disabled={!hasPaste}
          onClick={() => setUnreadable(!props.onContinue())}
        >
          {t('ingest.manual.continue')}
        </button>
      </div>
    </section>
  );
}

/** Drawn rather than typed: the circled-i character is missing from the fonts the system may have. */
function InfoIcon() {
  return (
    <svg className="zi-info" width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
      <circle cx="12" cy="12" r="9.5" />
      <path d="M12 11v6M12 7.5v.01" />
    </svg>
  );
}
