// The account row, automatic sync and invitations.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';

import { useAppStore } from '../../store/appStore';
import type { AuthUser, SyncStatus } from '../../store/slices/declared';
import { accountDisplayName, avatarColor, avatarInitials } from '../avatar';
import { inviteLink } from '../invite';
import { InviteDialog } from './InviteDialog';
import { BUTTON_CLASS, Row, SettingsSection, Switch } from './parts';

function Avatar({ user }: { user: AuthUser | null }) {
  const [broken, setBroken] = useState<string | null>(null);
  if (!user) {
    return (
      <span className="zs-set-avatar is-empty" aria-hidden="true">
        <svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round">
          <path d="M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8z M4 20c1.5-3.5 4.5-5 8-5s6.5 1.5 8 5" />
        </svg>
      </span>
    );
  }
  if (user.avatarUrl && broken !== user.avatarUrl) {
    return <img className="zs-set-avatar" src={user.avatarUrl} alt="" onError={() => setBroken(user.avatarUrl)} />;
  }
  return (
    <span className="zs-set-avatar" style={{ background: avatarColor(user) }} aria-hidden="true" data-avatar-initials="">
      {avatarInitials(user)}
    </span>
  );
}

function syncLine(status: SyncStatus, t: (key: string, options?: Record<string, unknown>) => string, language: string): string {
  if (status.state === 'syncing') return t('settings.syncSyncing');
  if (status.state === 'error') return t('settings.syncError');
  if (!status.lastSyncedAt) return t('settings.syncNever');
  const time = new Date(status.lastSyncedAt).toLocaleTimeString(language, { hour: '2-digit', minute: '2-digit' });
  return t('settings.syncLast', { time });
}

const coarsePointer = () => typeof window.matchMedia === 'function' && window.matchMedia('(pointer: coarse)').matches;

export function AccountSection() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const user = useAppStore((s) => s.user);
  const autoSync = useAppStore((s) => s.autoSync);
  const syncStatus = useAppStore((s) => s.syncStatus);
  const [inviting, setInviting] = useState(false);

  const name = user ? (accountDisplayName(user) ?? t('account.signedIn')) : t('account.notSignedIn');

  const invite = async () => {
    if (coarsePointer() && typeof navigator.share === 'function') {
      try {
        await navigator.share({ text: t('invite.message'), url: inviteLink('native', i18n.language) });
        return;
      } catch (error) {
        if ((error as { name?: string } | null)?.name === 'AbortError') return;
      }
    }
    setInviting(true);
  };

  return (
    <SettingsSection title={t('account.title')} name="account">
      <button type="button" className="zs-set-account" data-account-row="" onClick={() => void navigate('/account')}>
        <Avatar user={user} />
        <span className="zs-set-account-text">
          <span className="zs-set-account-name">{name}</span>
          {user?.email && <span className="zs-set-account-email">{user.email}</span>}
        </span>
        <svg className="zs-set-chevron" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <path d="M9 6l6 6-6 6" />
        </svg>
      </button>
      <Row label={t('settings.autoSync')} desc={user ? syncLine(syncStatus, t, i18n.language) : t('settings.autoSyncSignedOut')}>
        <Switch
          label={t('settings.autoSync')}
          checked={user ? autoSync : false}
          disabled={!user}
          onChange={(on) => user && useAppStore.getState().setAutoSync(on, user.id)}
        />
      </Row>
      <Row label={t('invite.rowTitle')} desc={t('invite.rowDesc')}>
        <button type="button" className={BUTTON_CLASS} onClick={() => void invite()}>
          {t('invite.button')}
        </button>
      </Row>
      {inviting && <InviteDialog onClose={() => setInviting(false)} />}
    </SettingsSection>
  );
}
