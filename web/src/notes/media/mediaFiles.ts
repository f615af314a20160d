// Which workspace files play as media, where the player loads them from, and
// which file beside a media file holds its subtitles.
import { fileSourceUrl } from '../../desktop/fileSource';
import { fileKind } from '../../sources/fileKinds';

/** mp4, m4v, webm, mov in any case. */
export const isVideo = (path: string): boolean => fileKind(path) === 'video';
/** mp3, m4a, aac, wav, ogg, oga, opus, flac in any case. */
export const isAudio = (path: string): boolean => fileKind(path) === 'audio';
export const isMedia = (path: string): boolean => isVideo(path) || isAudio(path);

/** The address the page's player loads a workspace-relative path from. */
export const mediaAddress = (path: string): string => fileSourceUrl(path, 'workspace-media');

/** The folder part of a path ("" at the top) and its last component. */
export function splitPath(path: string): { folder: string; name: string } {
  const slash = path.lastIndexOf('/');
  return { folder: slash < 0 ? '' : path.slice(0, slash), name: path.slice(slash + 1) };
}

/** A file name less its last extension. */
export function stemOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/**
 * The subtitle file of a media file among the names in its folder: the stem and
 * ".vtt", else ".srt", compared case-blind; null when neither is there.
 */
export function findSubtitles(mediaPath: string, names: readonly string[]): string | null {
  const { folder, name } = splitPath(mediaPath);
  const stem = stemOf(name).toLowerCase();
  for (const extension of ['.vtt', '.srt']) {
    const found = names.find((candidate) => candidate.toLowerCase() === stem + extension);
    if (found !== undefined) return folder === '' ? found : `${folder}/${found}`;
  }
  return null;
}
