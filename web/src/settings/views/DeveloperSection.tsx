// Tools for the people who build the program, each behind a confirmation:
// reload the volume, start over, add the sample knowledge, reset memory state.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { errorText } from '../../model/values';
import { useTourStore } from '../../shell/tour/tourStore';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { useAppStore } from '../../store/appStore';
import { syncRequests } from '../../store/syncRequests';
import { BUTTON_CLASS, ErrorLine, Row, SettingsSection } from './parts';

interface Tool {
  id: string;
  label: string;
  desc?: string;
  danger?: boolean;
  confirm: { title: string; body: string; action: string; busy: string };
  run: () => Promise<void>;
  /** The failure as shown: the prefix and ": " before the message, or the message alone. */
  failurePrefix?: string;
}

const syncQuietly = () => void syncRequests().syncNow().catch(() => {});

export function DeveloperSection() {
  const { t } = useTranslation();
  const [asking, setAsking] = useState<Tool | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ id: string; text: string } | null>(null);
  const store = () => useAppStore.getState();

  const tools: Tool[] = [
    {
      id: 'reload',
      label: t('reload.button'),
      confirm: { title: t('reload.confirmTitle'), body: t('reload.confirmBody'), action: t('reload.confirm'), busy: t('reload.reloading') },
      run: () => store().reloadKnowledgeBase(),
      failurePrefix: t('settings.reloadFailed'),
    },
    {
      id: 'resetApp',
      label: t('settings.resetApp'),
      danger: true,
      confirm: { title: t('resetApp.confirmTitle'), body: t('resetApp.confirmBody'), action: t('resetApp.confirm'), busy: t('resetApp.busy') },
      run: async () => {
        await store().resetToFirstVisit();
        useTourStore.getState().skip();
        syncQuietly();
      },
    },
    {
      id: 'importDemo',
      label: t('importDemo.button'),
      confirm: { title: t('importDemo.confirmTitle'), body: t('importDemo.confirmBody'), action: t('importDemo.confirm'), busy: t('importDemo.importing') },
      run: () => store().importDemoSeed(),
      failurePrefix: t('importDemo.failed'),
    },
    {
      id: 'stateReset',
      label: t('stateReset.button'),
      desc: t('settings.stateResetDesc'),
      danger: true,
      confirm: { title: t('stateReset.confirmTitle'), body: t('stateReset.confirmBody'), action: t('stateReset.confirm'), busy: t('stateReset.resetting') },
      run: async () => {
        await store().resetActiveVolumeState();
        syncQuietly();
      },
      failurePrefix: t('stateReset.failed'),
    },
  ];

  const run = async (tool: Tool) => {
    setBusy(true);
    setError(null);
    try {
      await tool.run();
    } catch (e) {
      const message = errorText(e);
      setError({ id: tool.id, text: tool.failurePrefix ? `${tool.failurePrefix}: ${message}` : message });
    } finally {
      setBusy(false);
      setAsking(null);
    }
  };

  return (
    <SettingsSection title={t('settings.devOnly')} name="developer">
      <p className="zs-set-section-desc">{t('settings.devOnlyDesc')}</p>
      {tools.map((tool) => (
        <div key={tool.id}>
          <Row label={tool.label} desc={tool.desc} danger={tool.danger}>
            <button type="button" className={`${BUTTON_CLASS}${tool.danger ? ' zs-btn-danger' : ''}`} data-dev-tool={tool.id} onClick={() => setAsking(tool)}>
              {tool.confirm.action}
            </button>
          </Row>
          <ErrorLine text={error?.id === tool.id ? error.text : null} />
        </div>
      ))}
      <ConfirmDialog
        open={asking !== null}
        danger={asking?.danger}
        title={asking?.confirm.title}
        body={asking?.confirm.body}
        confirmLabel={asking?.confirm.action}
        busyLabel={asking?.confirm.busy}
        busy={busy}
        onConfirm={() => asking && void run(asking)}
        onCancel={() => setAsking(null)}
      />
    </SettingsSection>
  );
}
