// Players inside a note: a workspace media file, an embedded YouTube video, and
// the notice for media outside the workspace. They share the media tab's
// remembered positions, so a file resumes where it stopped in either place.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { isAudio, mediaAddress, splitPath } from './mediaFiles';
import { useMediaResume } from './useMediaResume';
import { youTubeEmbedAddress, type YouTubeVideo } from './youTube';
import './media.css';

/** A small player of a workspace path; its error text in place of a failed one. */
export function NoteMedia({ path, alt }: { path: string; alt?: string }) {
  const { t } = useTranslation();
  const { events } = useMediaResume(path);
  const [failed, setFailed] = useState<string | null>(null);
  const name = splitPath(path).name;
  if (failed === path) {
    return (
      <span className="zm-notice" role="alert">
        {t('desktop.sources.media.notPlayable', { name })}
      </span>
    );
  }
  const common = {
    className: 'zm-note-media',
    src: mediaAddress(path),
    controls: true,
    preload: 'metadata',
    title: alt || name,
    onError: () => setFailed(path),
    ...events,
  };
  return isAudio(path) ? <audio key={path} {...common} /> : <video key={path} {...common} />;
}

const YOUTUBE_ALLOW = 'accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share';

/** YouTube's privacy-enhanced player at 16:9. */
export function YouTubeEmbed({ alt, video }: { alt?: string; video: YouTubeVideo }) {
  return (
    <span className="zm-youtube">
      <iframe
        src={youTubeEmbedAddress(video)}
        title={alt || 'YouTube'}
        allow={YOUTUBE_ALLOW}
        referrerPolicy="strict-origin-when-cross-origin"
        allowFullScreen
        loading="lazy"
      />
    </span>
  );
}

export function MediaOutsideNotice({ name }: { name: string }) {
  const { t } = useTranslation();
  return <span className="zm-notice">{t('desktop.sources.media.outside', { name })}</span>;
}
