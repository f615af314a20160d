// The text of a read error: its own under "desktop.sources.readError.", else the notFound one.
import type { TFunction } from 'i18next';

export function readErrorText(t: TFunction, i18nExists: (key: string) => boolean, code: string): string {
  const key = `desktop.sources.readError.${code}`;
  return i18nExists(key) ? t(key) : t('desktop.sources.readError.notFound');
}

/** The host's error code of a failed call; anything that is no code reads as "notFound". */
export const errorCode = (error: unknown): string => (typeof error === 'string' && /^[A-Za-z]+$/.test(error) ? error : 'notFound');
