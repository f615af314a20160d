// The sign-in card: a modal over everything, also over the settings, that walks
// the user through connecting one agent. Its form starts empty with every
// opening; a key typed into it stays in the input and goes out only with the
// one command that stores it.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { openExternal } from '../../shell/widgets/webSite';
import type { ProviderId } from '../adapters';
import { providerNameKey } from './providerStatus';
import { keyProviders, type SignInState } from './signIn';
import { signInStore, useAgentSignIn } from './windowStores';
import './setup.css';

const K = 'desktop.agent.signInCard';

export function AgentSignInCard() {
  const open = useAgentSignIn((s) => s.open);
  const provider = useAgentSignIn((s) => s.provider);
  const opening = useAgentSignIn((s) => s.opening);
  if (!open || provider === null) return null;
  // A new opening mounts a new card: the input is empty and the key hidden again.
  return <Card key={opening} provider={provider} />;
}

function Card({ provider }: { provider: ProviderId }) {
  const { t } = useTranslation();
  const titleId = useId();
  const formId = useId();
  const state = useAgentSignIn((s) => s);
  const { phase, error, result, url, code } = state;
  const [text, setText] = useState('');
  const [keyShown, setKeyShown] = useState(false);
  const keyed = keyProviders[provider];
  const verifying = phase === 'verifying';
  const agent = t(providerNameKey(provider));
  const site = keyed ? t(`${K}.site.${provider}`) : '';

  // Once done, nothing of a key stays around in the page.
  useEffect(() => {
    if (phase === 'done') setText('');
  }, [phase]);

  const verifyingRef = useRef(verifying);
  verifyingRef.current = verifying;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // The card owns Escape while it is open, so the settings under it stay.
      e.preventDefault();
      e.stopPropagation();
      if (!verifyingRef.current) signInStore.getState().close();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);

  const close = () => signInStore.getState().close();
  const submit = () => {
    const value = text.trim();
    if (value !== '') void signInStore.getState().sendCode(value);
  };
  const errorLine = error ? (
    <p className="zas-signin-error" role="alert" data-sign-in-error="">
      {t(error, { agent })}
    </p>
  ) : null;
  // The key and the code are typed into the same form: one field, a button beside it, the error below.
  const textForm = (field: { type: 'text' | 'password'; label: string; placeholder: string; disabled?: boolean }, button: ReactNode) => (
    <form
      id={formId}
      className="zas-signin-form"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <div className="zas-signin-field">
        <input
          className="zas-signin-input"
          type={field.type}
          aria-label={field.label}
          placeholder={field.placeholder}
          autoComplete="off"
          spellCheck={false}
          autoFocus
          aria-invalid={error ? true : undefined}
          disabled={field.disabled}
          data-sign-in-input=""
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        {button}
      </div>
      {errorLine}
    </form>
  );

  const stepTwo = keyed ? (
    phase === 'done' ? (
      <DoneLine result={result} />
    ) : (
      textForm(
        { type: keyShown ? 'text' : 'password', label: t(`${K}.keyStep2`), placeholder: t(`${K}.keyPlaceholder`), disabled: verifying },
        <button type="button" className="zs-btn zas-signin-toggle" aria-pressed={keyShown} onClick={() => setKeyShown((v) => !v)}>
          {t(keyShown ? `${K}.hideKey` : `${K}.showKey`)}
        </button>,
      )
    )
  ) : phase === 'done' ? (
    <DoneLine result={result} />
  ) : phase === 'failed' ? (
    <p className="zas-signin-error" role="alert" data-sign-in-error="">
      {t(error ?? `${K}.failed`, { agent })}
    </p>
  ) : code ? (
    textForm(
      { type: 'text', label: t(`${K}.codePlaceholder`), placeholder: t(`${K}.codePlaceholder`) },
      <button type="submit" className="zs-btn zs-btn-primary" disabled={text.trim() === ''}>
        {t(`${K}.codeSubmit`)}
      </button>,
    )
  ) : (
    <p className="zas-signin-waiting">
      <span className="zas-spinner" aria-hidden="true" />
      {t(`${K}.browserWaiting`)}
    </p>
  );

  const buttons =
    phase === 'done' ? (
      <button type="button" className="zs-btn zs-btn-primary" onClick={close}>
        {t(`${K}.finish`)}
      </button>
    ) : phase === 'failed' ? (
      <>
        <button type="button" className="zs-btn" onClick={close}>
          {t(`${K}.cancel`)}
        </button>
        <button type="button" className="zs-btn zs-btn-primary" onClick={() => void signInStore.getState().start(provider)}>
          {t(`${K}.retry`)}
        </button>
      </>
    ) : (
      <>
        <button type="button" className="zs-btn" onClick={close} disabled={verifying}>
          {t(`${K}.cancel`)}
        </button>
        {keyed && (
          <button type="submit" form={formId} className="zs-btn zs-btn-primary" disabled={verifying || text.trim() === ''}>
            {t(verifying ? `${K}.verifying` : `${K}.save`)}
          </button>
        )}
      </>
    );

  return (
    <div
      className="zas-signin-backdrop"
      data-sign-in-card={provider}
      data-phase={phase}
      onClick={(e) => {
        if (e.target === e.currentTarget && !verifying) close();
      }}
    >
      <div className="zas-signin-card" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="zas-signin-header">
          <h2 id={titleId} className="zas-signin-title">
            {t(`${K}.title`, { agent })}
          </h2>
          <button type="button" className="zas-signin-close" aria-label={t(`${K}.close`)} title={t(`${K}.close`)} disabled={verifying} onClick={close}>
            <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" aria-hidden="true">
              <path d="M2 2l10 10M12 2L2 12" />
            </svg>
          </button>
        </header>
        <ol className="zas-signin-steps">
          {keyed ? (
            <Step number={1} done={phase === 'done'} title={t(`${K}.keyStep1`)}>
              <p className="zas-signin-hint">{t(`${K}.keyStep1Hint`, { site })}</p>
              <button type="button" className="zs-btn" onClick={() => void openExternal(keyed.keyPage)}>
                {t(`${K}.openSite`, { site })}
              </button>
            </Step>
          ) : (
            <Step number={1} done={phase !== 'failed'} title={t(`${K}.browserStep1`)}>
              <p className="zas-signin-hint">{t(`${K}.browserStep1Hint`, { agent })}</p>
              {url && (
                <button type="button" className="zs-btn" onClick={() => void openExternal(url)}>
                  {t(`${K}.reopen`)}
                </button>
              )}
            </Step>
          )}
          <Step number={2} done={phase === 'done'} title={t(keyed ? `${K}.keyStep2` : `${K}.browserStep2`)}>
            {stepTwo}
          </Step>
        </ol>
        <footer className="zas-signin-footer">
          <p className="zas-signin-privacy">
            <LockIcon />
            {t(keyed ? `${K}.privacyKey` : `${K}.privacyBrowser`, { agent })}
          </p>
          <div className="zas-signin-buttons">{buttons}</div>
        </footer>
        {provider === 'claude' && phase === 'waiting' && !code && (
          <p className="zas-signin-fallback">
            {t(`${K}.codeFallback`)}{' '}
            <button type="button" className="zas-link-button" data-sign-in-code-fallback="" onClick={() => signInStore.getState().askCode()}>
              {t(`${K}.codeFallbackAction`)}
            </button>
          </p>
        )}
      </div>
    </div>
  );
}

function Step({ number, done, title, children }: { number: number; done: boolean; title: string; children: ReactNode }) {
  return (
    <li className={`zas-signin-step${done ? ' is-done' : ''}`}>
      <span className="zas-signin-step-mark" aria-hidden="true">
        {done ? <CheckIcon /> : number}
      </span>
      <div className="zas-signin-step-body">
        <h3 className="zas-signin-step-title">{title}</h3>
        {children}
      </div>
    </li>
  );
}

function DoneLine({ result }: { result: SignInState['result'] }) {
  const { t } = useTranslation();
  if (result === 'noBalance') {
    return (
      <p className="zas-signin-done is-amber" data-sign-in-done="noBalance">
        {t(`${K}.doneNoBalance`)}
      </p>
    );
  }
  return (
    <p className="zas-signin-done" data-sign-in-done={result ?? 'ok'}>
      <CheckIcon />
      {t(result === 'unchecked' ? `${K}.doneUnchecked` : `${K}.done`)}
    </p>
  );
}

export function CheckIcon() {
  return (
    <svg className="zas-check" width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M3 8.5l3.2 3L13 4.5" />
    </svg>
  );
}

function LockIcon() {
  return (
    <svg className="zas-lock" width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
      <rect x="3" y="7" width="10" height="7" rx="1.5" />
      <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
    </svg>
  );
}
