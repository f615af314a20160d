// The export file: the backup text offered to the user as a download, which
// the desktop shell answers with its save dialog.

import { BACKUP_FILE_NAME, BACKUP_MIME_TYPE } from './backup';

/** Kept long enough for the shell to read the file after the user chose where to save it. */
const URL_LIFETIME_MS = 10 * 60_000;

export function offerDownload(text: string, fileName: string = BACKUP_FILE_NAME, type: string = BACKUP_MIME_TYPE): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), URL_LIFETIME_MS);
}
