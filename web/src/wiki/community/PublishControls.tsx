// The bookshelf's publishing controls for one volume: "Publish" or the
// "Published" menu for the active volume, a "…" menu for a shelved one. The
// menu offers managing the published volumes, a new version and withdrawing
// the copy after a danger confirmation. Shown only while signed in and only
// for a volume with pages.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { Volume } from '../../model/types';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { useAppStore } from '../../store/appStore';
import { openCommunityManagement, PublishWizard } from './PublishWizard';

export function PublishControls({ volume, active, pageCount }: { volume: Volume; active: boolean; pageCount: number }) {
  const { t, i18n } = useTranslation();
  const signedIn = useAppStore((s) => s.user !== null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [wizard, setWizard] = useState(false);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState('');
  const holder = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (event: MouseEvent) => {
      if (!holder.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [menuOpen]);

  if (!signedIn || pageCount === 0) return null;
  const published = Boolean(volume.publishedVolumeId);

  const openWizard = () => {
    setMenuOpen(false);
    setWizard(true);
  };
  // A refused withdrawal keeps the question open and says why: the copy is still public.
  const unpublish = async () => {
    setBusy(true);
    setFailure('');
    try {
      await useAppStore.getState().unpublishVolumeFromCommunity(volume.id);
      setAsking(false);
    } catch (error) {
      console.warn('[publish] withdrawing the published copy failed', error);
      setFailure((error instanceof Error && error.message) || t('account.genericError'));
    } finally {
      setBusy(false);
    }
  };

  let trigger;
  if (active && !published) {
    trigger = (
      <button type="button" className="zs-btn zq-press" title={t('community.shelf.publishHint')} data-publish-open="" onClick={openWizard}>
        {t('community.shelf.publish')}
      </button>
    );
  } else if (active) {
    trigger = (
      <button type="button" className="zs-btn zq-press zc-published" aria-expanded={menuOpen} data-publish-menu="" onClick={() => setMenuOpen((o) => !o)}>
        {t('community.shelf.published')}
      </button>
    );
  } else {
    trigger = (
      <button
        type="button"
        className="zt-icon-btn"
        aria-label={t('community.shelf.menu')}
        title={t('community.shelf.menu')}
        aria-expanded={menuOpen}
        data-publish-menu=""
        onClick={() => setMenuOpen((o) => !o)}
      >
        …
      </button>
    );
  }

  return (
    <span className="zc-controls" ref={holder}>
      {trigger}
      {menuOpen && (
        <div className="zc-menu" role="menu" data-publish-menu-items="">
          {published ? (
            <>
              <button
                type="button"
                role="menuitem"
                data-publish-manage=""
                onClick={() => {
                  setMenuOpen(false);
                  openCommunityManagement(i18n.language || 'en');
                }}
              >
                {t('community.shelf.manageVolumes')}
              </button>
              <button type="button" role="menuitem" data-publish-update="" onClick={openWizard}>
                {t('community.shelf.updateVersion')}
              </button>
              <button
                type="button"
                role="menuitem"
                className="is-danger"
                data-publish-unpublish=""
                onClick={() => {
                  setMenuOpen(false);
                  setFailure('');
                  setAsking(true);
                }}
              >
                {t('community.shelf.unpublish')}
              </button>
            </>
          ) : (
            <button type="button" role="menuitem" data-publish-open="" onClick={openWizard}>
              {t('community.shelf.publish')}
            </button>
          )}
        </div>
      )}
      {wizard && <PublishWizard volume={volume} onClose={() => setWizard(false)} />}
      <ConfirmDialog
        open={asking}
        danger
        busy={busy}
        title={t('community.shelf.unpublishTitle')}
        body={t('community.shelf.unpublishBody')}
        note={failure}
        confirmLabel={t('community.shelf.unpublish')}
        busyLabel={t('community.shelf.unpublish')}
        onConfirm={() => void unpublish()}
        onCancel={() => setAsking(false)}
      />
    </span>
  );
}
