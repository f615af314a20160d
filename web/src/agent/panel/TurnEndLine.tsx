// The end of a turn: "Done · 12s", and beside it, or on its own after the
// turn, the list of files the turn changed.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { FileLink } from './FileLink';
import { turnTime, type ChangedFile } from './transcript';

export function ChangedFiles({ files, workspace }: { files: readonly ChangedFile[]; workspace: string | null }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <div className="za-changed" data-changed-files={files.length}>
      <button type="button" className="za-changed-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t('desktop.agent.changedFiles', { count: files.length })}
      </button>
      {open && (
        <ul className="za-changed-list">
          {files.map((file) => (
            <li key={file.path}>
              <span className="za-changed-action">{t(`desktop.agent.fileAction.${file.action}`)}</span> <FileLink path={file.path} workspace={workspace} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function TurnEndLine({ ms, files, workspace }: { ms: number; files?: readonly ChangedFile[]; workspace: string | null }) {
  const { t } = useTranslation();
  return (
    <div className="za-turn-end" data-turn-end="">
      <span>{t('desktop.agent.turnDone', { time: turnTime(ms) })}</span>
      {files && <ChangedFiles files={files} workspace={workspace} />}
    </div>
  );
}
