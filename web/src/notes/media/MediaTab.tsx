// A media tab of the sources view: the native player, fed by the host's media
// listener, with a transcript from the subtitle file beside the media file. The
// current cue follows the player unless the user is busy in the list.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { isAudio, mediaAddress, splitPath, stemOf } from './mediaFiles';
import { cueAt, cuesToWebVtt, formatCueTime, type Cue } from './subtitles';
import { useMediaResume } from './useMediaResume';
import { useSubtitles, type Subtitles } from './useSubtitles';
import './media.css';

/** Below this tab width the transcript goes under the video. */
const NARROW_WIDTH = 640;
/** How long after the user touched the list the current cue leaves the scroll alone. */
const USER_SCROLL_MS = 4000;

/** An in-memory WebVTT file of the cues, released when they change or the tab closes. */
function useTrackAddress(cues: Cue[] | null): string | null {
  const [address, setAddress] = useState<string | null>(null);
  useEffect(() => {
    if (!cues || cues.length === 0) {
      setAddress(null);
      return;
    }
    const made = URL.createObjectURL(new Blob([cuesToWebVtt(cues)], { type: 'text/vtt' }));
    setAddress(made);
    return () => URL.revokeObjectURL(made);
  }, [cues]);
  return address;
}

/** Whether the element is narrower than `width`, followed as it resizes. */
function useNarrow(ref: React.RefObject<HTMLElement | null>, width: number): boolean {
  const [narrow, setNarrow] = useState(false);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setNarrow(element.getBoundingClientRect().width < width);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref, width]);
  return narrow;
}

function Transcript({ mediaPath, subtitles, current, onSeek }: { mediaPath: string; subtitles: Subtitles; current: number; onSeek: (cue: Cue) => void }) {
  const { t } = useTranslation();
  const listRef = useRef<HTMLOListElement>(null);
  const touched = useRef(-Infinity);
  const touch = () => void (touched.current = Date.now());

  useEffect(() => {
    if (current < 0 || Date.now() - touched.current < USER_SCROLL_MS) return;
    const row = listRef.current?.children[current] as HTMLElement | undefined;
    row?.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
  }, [current]);

  if (subtitles.state === 'loading') return null;
  if (subtitles.state === 'none') {
    const name = stemOf(splitPath(mediaPath).name);
    const key = isAudio(mediaPath) ? 'desktop.sources.media.noSubtitlesAudio' : 'desktop.sources.media.noSubtitles';
    return <p className="zm-transcript-note">{t(key, { name })}</p>;
  }
  if (subtitles.cues.length === 0) {
    return <p className="zm-transcript-note">{t('desktop.sources.media.emptySubtitles', { name: splitPath(subtitles.path).name })}</p>;
  }
  return (
    <ol className="zm-transcript" ref={listRef} onWheel={touch} onPointerDown={touch} onKeyDown={touch}>
      {subtitles.cues.map((cue, index) => (
        <li key={index}>
          <button type="button" className="zm-cue" aria-current={index === current ? 'true' : undefined} onClick={() => onSeek(cue)}>
            <span className="zm-cue-time">{formatCueTime(cue.start)}</span>
            <span className="zm-cue-text">{cue.text}</span>
          </button>
        </li>
      ))}
    </ol>
  );
}

/** The media tab of a workspace path. */
export function MediaTab({ path }: { path: string }) {
  const { t } = useTranslation();
  const audio = isAudio(path);
  const subtitles = useSubtitles(path);
  const cues = subtitles.state === 'read' ? subtitles.cues : null;
  const [time, setTime] = useState(0);
  const [failed, setFailed] = useState<string | null>(null);
  const playerRef = useRef<HTMLMediaElement | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const narrow = useNarrow(boxRef, NARROW_WIDTH);
  const { events, seek: seekPlayer } = useMediaResume(path, setTime);
  const track = useTrackAddress(audio ? null : cues);
  const current = cues ? cueAt(cues, time) : -1;
  const isFailed = failed === path;

  const seek = (cue: Cue) => {
    const player = playerRef.current;
    if (!player) return;
    seekPlayer(player, cue.start);
    void player.play()?.catch(() => undefined);
  };

  const player = isFailed ? (
    <div className="zs-tab-message" role="alert" data-media-error="">
      {t('desktop.sources.media.cannotPlay')}
    </div>
  ) : audio ? (
    <audio key={path} ref={(element) => void (playerRef.current = element)} src={mediaAddress(path)} controls preload="metadata" onError={() => setFailed(path)} {...events} />
  ) : (
    <video key={path} ref={(element) => void (playerRef.current = element)} src={mediaAddress(path)} controls preload="metadata" onError={() => setFailed(path)} {...events}>
      {track && <track kind="subtitles" label={t('desktop.sources.media.subtitles')} src={track} default />}
    </video>
  );
  const transcript = <Transcript mediaPath={path} subtitles={subtitles} current={current} onSeek={seek} />;
  const layout = audio ? 'audio' : narrow ? 'narrow' : 'wide';
  const withColumn = !(isFailed && !audio && subtitles.state === 'none');

  return (
    <div className="zm-media" ref={boxRef} data-layout={layout} data-media-path={path}>
      <div className="zm-player">{player}</div>
      {withColumn && <div className="zm-side">{transcript}</div>}
    </div>
  );
}
