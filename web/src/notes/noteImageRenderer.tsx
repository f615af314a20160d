// How a note draws its image references, in read and edit mode: YouTube links
// as players, workspace media as small players (or a notice when they lie
// outside the workspace), everything else through the shared image renderer
// with the reference resolved against the note's folder.
import type { ReactNode } from 'react';

import { isMedia } from './media/mediaFiles';
import { MediaOutsideNotice, NoteMedia, YouTubeEmbed } from './media/NoteMedia';
import { parseYouTubeLink } from './media/youTube';
import { isLocalReference, isOutsideReference, resolveNoteLink } from './noteLinks';
import { ReplyImage } from './ReplyImage';

const hasScheme = (path: string) => /^[a-z][a-z0-9+.-]*:\/\//i.test(path) || /^data:/i.test(path);

/** `workspace` is the workspace folder's absolute path, which absolute file addresses are mapped against. */
export function noteImageRenderer(notePath: string, workspace: string | null = null): (image: { src: string; alt: string }) => ReactNode {
  return ({ src, alt }) => {
    const video = parseYouTubeLink(src);
    if (video) return <YouTubeEmbed alt={alt} video={video} />;
    const resolved = resolveNoteLink(notePath, src, workspace);
    if (isLocalReference(src) && isMedia(resolved)) {
      const outside = isOutsideReference(resolved);
      if (!outside && !hasScheme(resolved)) return <NoteMedia path={resolved} alt={alt} />;
      if (outside) return <MediaOutsideNotice name={resolved.split(/[\\/]/).pop() ?? resolved} />;
    }
    return <ReplyImage src={resolved} alt={alt} />;
  };
}
