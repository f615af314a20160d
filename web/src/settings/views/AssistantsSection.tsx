// The chatbots connected to the account: listed with the session's token,
// each connected one can be disconnected.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { disconnectMcpConnection, listMcpConnections, type McpConnection } from '../../ingest/mcpConnections';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { openExternal, webSiteUrl } from '../../shell/widgets/webSite';
import { useAppStore } from '../../store/appStore';
import { relativeTime } from '../relativeTime';
import { accessTokenOf, BUTTON_CLASS, ErrorLine, Row, SettingsSection } from './parts';

export const CONNECT_ARTICLE_PATH = '/blog/connect-your-assistant';

type Loaded = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; list: McpConnection[] };

const nameOf = (connection: McpConnection) => (typeof connection.clientName === 'string' ? connection.clientName.trim() : '');

export function AssistantsSection() {
  const { t, i18n } = useTranslation();
  const token = useAppStore((s) => accessTokenOf(s.session));
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  const [asking, setAsking] = useState<McpConnection | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!token) return;
    let live = true;
    setLoaded({ state: 'loading' });
    listMcpConnections(token)
      .then((list) => live && setLoaded({ state: 'ready', list }))
      .catch(() => live && setLoaded({ state: 'failed' }));
    return () => {
      live = false;
    };
  }, [token]);

  const disconnect = async (connection: McpConnection) => {
    setBusy(true);
    setError(null);
    try {
      await disconnectMcpConnection(connection.clientName ?? '', token);
      setLoaded((old) =>
        old.state === 'ready' ? { state: 'ready', list: old.list.map((c) => (c === connection ? { ...c, connected: false } : c)) } : old,
      );
    } catch {
      setError(t('mcp.disconnectError'));
    } finally {
      setBusy(false);
      setAsking(null);
    }
  };

  const list = token && loaded.state === 'ready' ? loaded.list : [];
  const connectRow = (
    <button type="button" className="zs-set-account zs-set-link-row" data-connect-assistant="" onClick={() => void openExternal(webSiteUrl(CONNECT_ARTICLE_PATH, i18n.language))}>
      <span className="zs-set-account-text">
        <span className="zs-set-account-name">{t('mcp.emptyTitle')}</span>
      </span>
      <svg className="zs-set-chevron" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
        <path d="M7 17L17 7 M9 7h8v8" />
      </svg>
    </button>
  );
  const now = Date.now();

  return (
    <SettingsSection title={t('mcp.connectionsTitle')} name="assistants">
      <p className="zs-set-section-desc">{t('mcp.connectionsDesc')}</p>
      {token && loaded.state === 'loading' && <p className="zs-set-row-desc">{t('mcp.loading')}</p>}
      {token && loaded.state === 'failed' && <ErrorLine text={t('mcp.loadError')} />}
      {(!token || (loaded.state !== 'loading' && list.length === 0)) && connectRow}
      {list.map((connection, index) => {
        const name = nameOf(connection) || t('mcp.unknownClient');
        const when = connection.connected ? relativeTime(connection.lastActiveAt as string | null | undefined, now, i18n.language) : null;
        return (
          <Row key={`${nameOf(connection)}-${index}`} label={name} desc={when ? t('mcp.lastActive', { when }) : undefined}>
            <span className={`zs-set-status${connection.connected ? ' is-on' : ''}`}>
              {t(connection.connected ? 'mcp.statusConnected' : 'mcp.statusDisconnected')}
            </span>
            {connection.connected && (
              <button type="button" className={BUTTON_CLASS} disabled={busy && asking === connection} onClick={() => setAsking(connection)}>
                {busy && asking === connection ? t('mcp.disconnecting') : t('mcp.disconnect')}
              </button>
            )}
          </Row>
        );
      })}
      <ErrorLine text={error} />
      <ConfirmDialog
        open={asking !== null}
        danger
        title={t('mcp.disconnectConfirmTitle')}
        body={t('mcp.disconnectConfirmBody', { name: asking ? nameOf(asking) || t('mcp.unknownClient') : '' })}
        confirmLabel={t('mcp.disconnect')}
        busyLabel={t('mcp.disconnecting')}
        busy={busy}
        onConfirm={() => asking && void disconnect(asking)}
        onCancel={() => setAsking(null)}
      />
    </SettingsSection>
  );
}
