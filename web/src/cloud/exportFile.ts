// The export file: the backup text offered to the user as a download, which
// the desktop shell answers with its save dialog.

import { isDesktop, listen } from '../desktop/ipc';
import { BACKUP_FILE_NAME, BACKUP_MIME_TYPE } from './backup';

/** Kept long enough for the shell to read the file after the user chose where to save it. */
const URL_LIFETIME_MS = 10 * 60_000;

/** How a download offered in the desktop program ended: saved (under `name`), cancelled in the dialog, or failed. */
export interface DownloadEnd {
  ok: boolean;
  cancelled: boolean;
  name: string;
}

/**
 * Offers the text as a file download. In the desktop program it resolves once the host says how the
 * save ended; elsewhere, where the page is not told, at once with null.
 */
export async function offerDownload(text: string, fileName: string = BACKUP_FILE_NAME, type: string = BACKUP_MIME_TYPE): Promise<DownloadEnd | null> {
  let ended: Promise<DownloadEnd> | null = null;
  if (isDesktop()) {
    let settle: (end: DownloadEnd) => void = () => undefined;
    ended = new Promise((resolve) => (settle = resolve));
    const stop = await listen<DownloadEnd>('download-done', ({ payload }) => {
      stop();
      settle(payload);
    });
  }
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), URL_LIFETIME_MS);
  return ended;
}
