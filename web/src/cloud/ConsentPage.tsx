// The consent page, shown without the application's layout: a signed-in user
// allows or denies an outside assistant access to the account. Signed out,
// it offers the browser sign-in and a password form, then loads again.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useSearchParams } from 'react-router';

import { getDesktopBridge } from '../shell/bridge';
import { tryOpenExternal } from '../shell/widgets/webSite';
import { signInWithPassword } from './account';
import type { BrowserSignInCallbacks, Provider } from './browserSignIn';
import { getCloudClient } from './client';
import { decideConsent, loadConsent, type ConsentState } from './consent';
import { accountErrorText, browserSignInErrorText } from './errors';
import { PasswordForm, ProviderButtons } from './SignInForm';
import './account.css';

type SignIn = (provider: Provider, signal: AbortSignal, callbacks: BrowserSignInCallbacks) => Promise<void>;

export default function ConsentPage() {
  const { t } = useTranslation();
  const [params] = useSearchParams();
  const authorizationId = params.get('authorization_id');
  const [state, setState] = useState<ConsentState>({ kind: 'loading' });
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const abort = useRef<AbortController | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      abort.current?.abort();
    };
  }, []);

  const load = useCallback(async () => {
    setState({ kind: 'loading' });
    const next = await loadConsent(getCloudClient(), authorizationId, tryOpenExternal);
    if (mounted.current) setState(next);
    return next;
  }, [authorizationId]);

  useEffect(() => {
    void load();
  }, [load]);

  /** After a sign-in the page loads again; still signed out then means the sign-in did not hold. */
  async function reloadAfterSignIn() {
    const next = await load();
    if (next.kind === 'need_login' && mounted.current) setMessage(t('account.genericError'));
  }

  async function signInWith(provider: Provider) {
    const signIn = getDesktopBridge()?.signInWithBrowser as SignIn | undefined;
    setMessage(null);
    if (!signIn) {
      setMessage(t('account.browserFailed'));
      return;
    }
    if (abort.current) return;
    const controller = new AbortController();
    abort.current = controller;
    setBusy(true);
    try {
      await signIn(provider, controller.signal, {});
      if (mounted.current) await reloadAfterSignIn();
    } catch (error) {
      const text = browserSignInErrorText(error, t);
      if (mounted.current && text) setMessage(text);
    } finally {
      abort.current = null;
      if (mounted.current) setBusy(false);
    }
  }

  async function submit(address: string, secret: string) {
    const client = getCloudClient();
    if (!client || busy) return;
    setBusy(true);
    setMessage(null);
    try {
      await signInWithPassword(client, address, secret);
      if (mounted.current) await reloadAfterSignIn();
    } catch (error) {
      if (mounted.current) setMessage(accountErrorText(error, t));
    } finally {
      if (mounted.current) setBusy(false);
    }
  }

  async function decide(approve: boolean) {
    const client = getCloudClient();
    if (state.kind !== 'consent' || !client || !authorizationId) return;
    setState({ kind: 'working', client: state.client });
    const next = await decideConsent(client, authorizationId, approve, state.client, tryOpenExternal);
    if (mounted.current) setState(next);
  }

  const clientName = (name: string | null) => name ?? t('mcp.unknownClient');

  return (
    <main className="zs-account" data-consent={state.kind}>
      <div className="zs-account-panel">
        {state.kind === 'loading' && <p className="zs-account-note">{t('consent.loading')}</p>}
        {state.kind === 'error' && (
          <p className="zs-account-message zs-account-error" role="alert">
            {t('consent.error')}
          </p>
        )}
        {state.kind === 'need_login' && (
          <>
            <h1>{t('consent.signInTitle')}</h1>
            {message && (
              <p className="zs-account-message zs-account-error" role="alert">
                {message}
              </p>
            )}
            {busy && abort.current && <p className="zs-account-note">{t('account.browserWaiting')}</p>}
            <ProviderButtons disabled={busy} onChoose={(provider) => void signInWith(provider)} />
            <PasswordForm email={email} password={password} busy={busy} onEmail={setEmail} onPassword={setPassword} onSubmit={(address, secret) => void submit(address, secret)} />
          </>
        )}
        {(state.kind === 'consent' || state.kind === 'working') && (
          <>
            <h1>{t('consent.title', { client: clientName(state.client) })}</h1>
            <p>{t('consent.body', { client: clientName(state.client) })}</p>
            <div className="zs-account-row">
              <button type="button" className="zs-btn" disabled={state.kind === 'working'} onClick={() => void decide(false)}>
                {t('consent.deny')}
              </button>
              <button type="button" className="zs-btn zs-btn-primary" disabled={state.kind === 'working'} onClick={() => void decide(true)}>
                {t('consent.approve')}
              </button>
            </div>
          </>
        )}
      </div>
    </main>
  );
}
