// The bookshelf under the contents: the active volume with its name and
// capacity, shelving it, the shelved volumes to reload, rename or delete, and
// publishing each to the community.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { Volume } from '../../model/types';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { useAppStore, VOLUME_CAPACITY } from '../../store/appStore';
import { defaultVolumeName } from '../../store/slices/volumes';
import { PublishControls } from '../community/PublishControls';
import '../community/community.css';
import { DialogFrame, RenameField } from './tocParts';

function VolumeName({ volume, fallback, placeholder }: { volume: Volume; fallback: string; placeholder: string }) {
  const { t } = useTranslation();
  const [editing, setEditing] = useState(false);
  const name = volume.name.trim() || fallback;
  if (editing) {
    return (
      <RenameField
        initial={volume.name}
        placeholder={placeholder}
        label={t('toc.trees.rename')}
        commit={async (value) => {
          await useAppStore.getState().renameTree(volume.id, value);
          return null;
        }}
        onDone={() => setEditing(false)}
      />
    );
  }
  return (
    <button type="button" className="zt-volume-name" title={t('toc.trees.rename')} data-volume-name={volume.id} onClick={() => setEditing(true)}>
      {name}
    </button>
  );
}

function ShelveDialog({ count, onClose }: { count: number; onClose: () => void }) {
  const { t } = useTranslation();
  const [name, setName] = useState(() => useAppStore.getState().archiveDefaultName());
  const [busy, setBusy] = useState(false);
  const shelve = async () => {
    setBusy(true);
    try {
      await useAppStore.getState().archiveActiveTree(name);
      onClose();
    } finally {
      setBusy(false);
    }
  };
  return (
    <DialogFrame name="shelve" title={t('toc.trees.archiveConfirmTitle')} busy={busy} onClose={onClose}>
      <p className="zs-dialog-body">{t('toc.trees.archiveConfirmBody', { count })}</p>
      <label className="zt-field">
        <span className="zt-field-label">{t('toc.trees.nameLabel')}</span>
        <input
          className="zt-input"
          value={name}
          autoFocus
          placeholder={t('toc.trees.renamePlaceholder')}
          data-shelve-name=""
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !busy) {
              e.preventDefault();
              void shelve();
            }
          }}
        />
      </label>
      <div className="zs-dialog-actions">
        <button type="button" className="zs-btn zq-press" disabled={busy} onClick={onClose}>
          {t('common.cancel')}
        </button>
        <button type="button" className="zs-btn zs-btn-primary zq-press" disabled={busy} data-shelve-confirm="" onClick={() => void shelve()}>
          {t('toc.trees.archiveBtn')}
        </button>
      </div>
    </DialogFrame>
  );
}

export function Bookshelf() {
  const { t } = useTranslation();
  const trees = useAppStore((s) => s.trees);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const nodes = useAppStore((s) => s.nodes);
  const sources = useAppStore((s) => s.sources);
  const [shelving, setShelving] = useState(false);
  const [listOpen, setListOpen] = useState(false);
  const [ask, setAsk] = useState<{ kind: 'reload' | 'delete'; volume: Volume } | null>(null);
  const [busy, setBusy] = useState(false);

  const count = (volumeId: string) => nodes.reduce((n, page) => (page.treeId === volumeId ? n + 1 : n), 0);
  const active = trees.find((tree) => tree.id === activeTreeId);
  const shelved = trees
    .filter((tree) => tree.id !== activeTreeId)
    .sort((a, b) => String(b.archivedAt ?? '').localeCompare(String(a.archivedAt ?? '')));
  const activeCount = count(activeTreeId);
  const defaultName = defaultVolumeName({ nodes, sources }, activeTreeId);
  const percent = Math.min(100, Math.max(2, Math.round((activeCount / VOLUME_CAPACITY) * 100)));

  const run = async () => {
    if (!ask) return;
    setBusy(true);
    try {
      if (ask.kind === 'reload') await useAppStore.getState().reloadTree(ask.volume.id);
      else await useAppStore.getState().deleteTree(ask.volume.id);
    } catch (error) {
      console.warn('[volume] bookshelf action failed', error);
    } finally {
      setBusy(false);
      setAsk(null);
    }
  };

  return (
    <section className="zt-shelf" data-bookshelf="">
      <h2 className="zt-shelf-heading">{t('toc.trees.heading')}</h2>
      {active && (
        <div className="zt-volume is-active" data-volume={active.id}>
          <span className="zt-volume-dot" aria-hidden="true" />
          <VolumeName
            volume={active}
            fallback={defaultName || t('toc.trees.activeLabel')}
            placeholder={defaultName || t('toc.trees.renamePlaceholder')}
          />
          <span className="zt-chip">{t('toc.trees.current')}</span>
          <span className="zt-head-gap" />
          <PublishControls volume={active} active pageCount={activeCount} />
          {activeCount > 0 && (
            <button type="button" className="zs-btn zq-press" title={t('toc.trees.archiveHint')} data-shelve="" onClick={() => setShelving(true)}>
              {t('toc.trees.archiveBtn')}
            </button>
          )}
        </div>
      )}
      {activeCount === 0 ? (
        <p className="zt-muted">{t('toc.trees.activeEmpty')}</p>
      ) : (
        <div className="zt-capacity">
          <span className={`zt-capacity-bar${activeCount >= VOLUME_CAPACITY ? ' is-full' : ''}`}>
            <i style={{ width: `${percent}%` }} />
          </span>
          <span className="zt-muted" data-capacity="">
            {t('toc.trees.capacity', { count: activeCount, cap: VOLUME_CAPACITY })}
          </span>
        </div>
      )}
      <button
        type="button"
        className="zt-shelf-toggle"
        disabled={shelved.length === 0}
        aria-expanded={listOpen}
        data-shelf-toggle=""
        onClick={() => setListOpen((open) => !open)}
      >
        {listOpen ? '▾' : '▸'} {t('toc.trees.archivedVolumes')} ({shelved.length})
      </button>
      {listOpen && shelved.length > 0 && (
        <ul className="zt-shelf-list">
          {shelved.map((volume) => (
            <li key={volume.id} className="zt-volume" data-volume={volume.id}>
              <VolumeName volume={volume} fallback={t('toc.trees.archivedHeading')} placeholder={t('toc.trees.renamePlaceholder')} />
              {volume.publishedVolumeId && <span className="zt-published" title={t('community.shelf.published')} />}
              <span className="zt-muted">{t('toc.trees.items', { count: count(volume.id) })}</span>
              <span className="zt-head-gap" />
              <PublishControls volume={volume} active={false} pageCount={count(volume.id)} />
              <button type="button" className="zs-btn zq-press" data-reload="" onClick={() => setAsk({ kind: 'reload', volume })}>
                {t('toc.trees.reload')}
              </button>
              <button
                type="button"
                className="zs-btn zs-btn-danger zq-press"
                data-delete-volume=""
                onClick={() => setAsk({ kind: 'delete', volume })}
              >
                {t('toc.trees.delete')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {shelving && <ShelveDialog count={activeCount} onClose={() => setShelving(false)} />}
      <ConfirmDialog
        open={ask !== null}
        danger={ask?.kind === 'delete'}
        busy={busy}
        title={ask?.kind === 'delete' ? t('toc.trees.deleteConfirmTitle') : t('toc.trees.reloadConfirmTitle')}
        body={
          ask?.kind === 'delete'
            ? t('toc.trees.deleteConfirmBody', { count: count(ask.volume.id) })
            : t('toc.trees.reloadConfirmBody')
        }
        confirmLabel={ask?.kind === 'delete' ? t('toc.trees.delete') : t('toc.trees.reload')}
        busyLabel={ask?.kind === 'reload' ? t('toc.trees.reload') : undefined}
        onConfirm={() => void run()}
        onCancel={() => setAsk(null)}
      />
    </section>
  );
}
