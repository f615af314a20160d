// The trash of the active volume: pages deleted in the last 30 days, each
// with the days left before it goes for good, to restore or delete forever.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { WikiNode } from '../../model/types';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { TRASH_RETENTION_MS, useAppStore } from '../../store/appStore';
import { DialogFrame } from './tocParts';

const DAY_MS = 24 * 60 * 60 * 1000;

/** Whole days until a trashed page is purged, rounded up; 30 when its deletion time cannot be read. */
export function trashDaysLeft(deletedAt: string | null | undefined, now: number): number {
  const at = Date.parse(String(deletedAt ?? ''));
  if (!Number.isFinite(at)) return 30;
  const days = Math.ceil((at + TRASH_RETENTION_MS - now) / DAY_MS);
  return days === 0 ? 0 : days;
}

const deletedTime = (page: WikiNode) => {
  const at = Date.parse(String(page.deletedAt ?? ''));
  return Number.isFinite(at) ? at : 0;
};

export function TrashDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const trashed = useAppStore((s) => s.trashedNodes);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const [confirm, setConfirm] = useState<{ kind: 'one'; page: WikiNode } | { kind: 'all'; pages: WikiNode[] } | null>(null);
  const [busy, setBusy] = useState(false);
  const now = Date.now();
  const listed = trashed.filter((page) => page.treeId === activeTreeId).sort((a, b) => deletedTime(b) - deletedTime(a));
  const store = useAppStore.getState;

  const purge = async () => {
    if (!confirm) return;
    setBusy(true);
    try {
      const pages = confirm.kind === 'one' ? [confirm.page] : confirm.pages;
      for (const page of pages) {
        await store()
          .purgeNode(page.id)
          .catch((error: unknown) => console.warn('[trash] purge failed', error));
      }
    } finally {
      setBusy(false);
      setConfirm(null);
    }
  };

  return (
    <DialogFrame name="trash" title={t('toc.trashTitle')} onClose={onClose} wide closeLabel={t('common.close')} busy={busy}>
      {listed.length === 0 ? (
        <p className="zt-muted" data-trash-empty="">
          {t('toc.trashEmpty')}
        </p>
      ) : (
        <>
          <ul className="zt-trash-list">
            {listed.map((page) => {
              const days = trashDaysLeft(page.deletedAt, now);
              return (
                <li key={page.id} className="zt-trash-row" data-trash-page={page.id}>
                  <span className="zt-trash-text">
                    <span className="zt-trash-title">{page.title}</span>
                    <span className="zt-muted">{page.categoryPath || t('toc.uncategorized')}</span>
                    <span className={`zt-trash-left${days <= 3 ? ' is-soon' : ''}`} data-days-left={days}>
                      {days <= 0 ? t('toc.trashPurgeSoon') : t('toc.trashPurgeIn', { count: days })}
                    </span>
                  </span>
                  <button type="button" className="zs-btn zq-press" data-restore="" onClick={() => void store().restoreNode(page.id)}>
                    {t('toc.restore')}
                  </button>
                  <button
                    type="button"
                    className="zs-btn zs-btn-danger zq-press"
                    data-delete-forever=""
                    onClick={() => setConfirm({ kind: 'one', page })}
                  >
                    {t('toc.deleteForever')}
                  </button>
                </li>
              );
            })}
          </ul>
          <div className="zs-dialog-actions">
            <button
              type="button"
              className="zs-btn zs-btn-danger zq-press"
              data-empty-trash=""
              onClick={() => setConfirm({ kind: 'all', pages: listed })}
            >
              {t('toc.emptyTrash')}
            </button>
          </div>
        </>
      )}
      <ConfirmDialog
        open={confirm !== null}
        danger
        busy={busy}
        title={confirm?.kind === 'all' ? t('toc.emptyTrash') : t('toc.deleteForever')}
        body={confirm?.kind === 'all' ? t('toc.emptyTrashConfirm', { count: confirm.pages.length }) : t('toc.deleteForeverConfirm')}
        confirmLabel={confirm?.kind === 'all' ? t('toc.emptyTrash') : t('toc.deleteForever')}
        onConfirm={() => void purge()}
        onCancel={() => setConfirm(null)}
      />
    </DialogFrame>
  );
}
