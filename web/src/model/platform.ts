// What the front end tells of the desktop it runs on, from the web view's own
// report: the modifier keys and the names of its file manager differ.

export type DesktopKind = 'windows' | 'mac' | 'linux';

const platformText = (): string => (typeof navigator === 'undefined' ? '' : navigator.platform);

/** The desktop the page runs on; Windows when the report names neither a Mac nor Linux. */
export function desktopKind(platform: string = platformText()): DesktopKind {
  if (/Mac/.test(platform)) return 'mac';
  if (/Linux|X11|BSD/i.test(platform)) return 'linux';
  return 'windows';
}

export const isMac = desktopKind() === 'mac';
