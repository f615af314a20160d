// The settings page's agent row: which agent answers in the Conversation panel,
// whether it is ready, its start state, the gate when it cannot run, and signing
// out. The settings page gets it through the desktop bridge and may hand it its
// own row frame.
import { useEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import type { SettingsRowProps } from '../../shell/bridge';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import type { ProviderId } from '../adapters';
import { useAgentStore } from '../agentLayer';
import { PROVIDER_ORDER, providerGate } from '../agentStore';
import { ProviderMark } from '../panel/ProviderMark';
import { CheckIcon } from './AgentSignInCard';
import { Gate } from './Gate';
import { providerNameKey, statusWord, statusWordKey } from './providerStatus';
import { signInStore } from './windowStores';
import './setup.css';

/** A start shows "Starting…" only once it has lasted this long. */
export const STARTING_SHOWN_AFTER_MS = 400;

const S = 'desktop.agent.settings';

/** The settings page's row markup, for a page that hands in no row of its own. */
function OwnRow({ label, desc, children }: SettingsRowProps) {
  return (
    <div className="zs-set-row">
      <div className="zs-set-row-text">
        <div className="zs-set-row-label">{label}</div>
        {desc != null && <div className="zs-set-row-desc">{desc}</div>}
      </div>
      <div className="zs-set-row-control">{children}</div>
    </div>
  );
}

export function AgentSettings({ Row = OwnRow, buttonClass = 'zs-btn' }: { Row?: ComponentType<SettingsRowProps>; buttonClass?: string }) {
  const { t } = useTranslation();
  const providers = useAgentStore((s) => s.providers);
  const provider = useAgentStore((s) => s.provider);
  const busy = useAgentStore((s) => s.busy);
  const startup = useAgentStore((s) => s.startup);
  const [menuOpen, setMenuOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const [signOutFailed, setSignOutFailed] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const gate = providerGate(providers, provider);
  const word = statusWord(providers, provider);
  const agent = t(providerNameKey(provider));
  const starting = useLasted(startup === 'starting', STARTING_SHOWN_AFTER_MS);

  useEffect(() => {
    void useAgentStore.getState().refreshProviders();
  }, []);
  useEffect(() => setSignOutFailed(false), [provider]);

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (e: PointerEvent) => {
      if (!(e.target instanceof Node) || !menuRef.current?.contains(e.target)) setMenuOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      setMenuOpen(false);
    };
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [menuOpen]);

  const openMenu = () => {
    if (menuOpen) {
      setMenuOpen(false);
      return;
    }
    setMenuOpen(true);
    void useAgentStore.getState().refreshProviders();
  };
  const pick = async (id: ProviderId) => {
    setMenuOpen(false);
    if (id === provider) return;
    const ready = statusWord(useAgentStore.getState().providers, id) === 'ready';
    if (signInStore.getState().open) signInStore.getState().close();
    await useAgentStore.getState().setProvider(id);
    if (!ready) await useAgentStore.getState().refreshProviders();
  };
  const signOut = async () => {
    setSigningOut(true);
    const out = await signInStore.getState().signOut(provider);
    setSigningOut(false);
    setAsking(false);
    setSignOutFailed(!out);
  };

  let startState: ReactNode = null;
  if (gate === null && startup === 'failed') {
    startState = (
      <span className="zas-settings-start is-failed" data-agent-start="failed">
        {t(`${S}.failed`)}
        <button type="button" className="zas-link-button" onClick={() => void useAgentStore.getState().warm()}>
          {t(`${S}.retry`)}
        </button>
      </span>
    );
  } else if (gate === null && starting) {
    startState = (
      <span className="zas-settings-start" data-agent-start="starting">
        <span className="zas-spinner" aria-hidden="true" />
        {t(`${S}.starting`)}
      </span>
    );
  }

  const failedTip = provider === 'deepseek' ? t(`${S}.signOutFailedDeepseek`) : t(`${S}.signOutFailed`);

  return (
    <Row
      label={
        <span className="zas-settings-title">
          {t(`${S}.label`)}
          <span className="zas-settings-tip" title={t(`${S}.tip`)} aria-label={t(`${S}.tip`)} role="note">
            <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
              <circle cx="8" cy="8" r="6.5" />
              <path d="M8 7.2v4M8 4.8v.2" strokeLinecap="round" />
            </svg>
          </span>
        </span>
      }
    >
      <div className="zas-settings" data-agent-settings={provider}>
        <div className="zas-settings-line" ref={menuRef}>
          <button
            type="button"
            className={`${buttonClass} zas-settings-menu-button`}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            disabled={busy}
            data-agent-provider-menu=""
            onClick={openMenu}
          >
            <ProviderMark provider={provider} />
            {agent}
          </button>
          {startState}
          {menuOpen && (
            <div className="zas-settings-menu" role="menu" aria-label={t(`${S}.label`)}>
              {PROVIDER_ORDER.map((id) => {
                const itemWord = statusWord(providers, id);
                return (
                  <button
                    key={id}
                    type="button"
                    role="menuitemradio"
                    aria-checked={id === provider}
                    className="zas-settings-item"
                    data-provider={id}
                    data-status={itemWord ?? undefined}
                    onClick={() => void pick(id)}
                  >
                    <ProviderMark provider={id} />
                    <span>{t(providerNameKey(id))}</span>
                    <span className="zas-settings-item-status">{itemWord ? t(statusWordKey(itemWord)) : ''}</span>
                    <span>{id === provider && <CheckIcon />}</span>
                  </button>
                );
              })}
            </div>
          )}
        </div>
        {gate !== null ? (
          <Gate problem={gate} provider={provider} layout="row" />
        ) : word === 'ready' ? (
          <div>
            <button
              type="button"
              className={`${buttonClass} zas-settings-signout${signOutFailed ? ' is-failed' : ''}`}
              title={signOutFailed ? failedTip : undefined}
              data-sign-out-failed={signOutFailed ? '' : undefined}
              onClick={() => setAsking(true)}
            >
              {t(`${S}.signOut`)}
            </button>
          </div>
        ) : null}
        <ConfirmDialog
          open={asking}
          title={t(`${S}.signOutTitle`, { agent })}
          body={t(`${S}.signOutBody`, { agent })}
          confirmLabel={t(`${S}.signOut`)}
          busyLabel={t(`${S}.signOut`)}
          busy={signingOut}
          danger
          onConfirm={() => void signOut()}
          onCancel={() => setAsking(false)}
        />
      </div>
    </Row>
  );
}

/** True once `on` has held for `ms` without a break. */
function useLasted(on: boolean, ms: number): boolean {
  const [lasted, setLasted] = useState(false);
  useEffect(() => {
    setLasted(false);
    if (!on) return;
    const timer = setTimeout(() => setLasted(true), ms);
    return () => clearTimeout(timer);
  }, [on, ms]);
  return lasted;
}
