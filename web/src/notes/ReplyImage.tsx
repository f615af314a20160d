// The image renderer shared by agent replies and notes. Workspace files are
// read through the host (drawings drawn as pictures and kept current, pages
// shown in a sandboxed frame); web and data images load directly. Whatever
// cannot be shown becomes its alt text or file name, never a broken picture.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { readWorkspaceFile } from '../sources/commands';
import { cleanDrawingSvg, libraryExport, sceneOf } from '../sources/drawingSvg';
import { readImageDataUrl } from '../sources/fileLoading';
import { extensionOf } from '../sources/fileKinds';
import { useSourcesStore } from '../sources/sourcesStore';
import { AnimationFrame } from '../wiki/blocks/AnimationBlock';
import { DRAWING_SAVED_EVENT } from './drawing/drawingScene';
import { imageSource } from './replyImageSource';

/** The window event a drawing tab fires after each save, with the path as its detail. */
export { DRAWING_SAVED_EVENT };

const IMAGE_STYLE = { maxWidth: '100%', maxHeight: '20rem' } as const;

type Shown = { state: 'loading' } | { state: 'image'; url: string } | { state: 'page'; text: string } | { state: 'gone' } | { state: 'failed' };

/** A drawing's text as an SVG data address; throws when it is no drawing. */
export async function drawingPicture(text: string): Promise<string> {
  const scene = sceneOf(text);
  if (!scene) throw new Error('notDrawing');
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(cleanDrawingSvg(await libraryExport(scene)))}`;
}

async function load(path: string): Promise<Shown> {
  const extension = extensionOf(path);
  if (extension === 'excalidraw') return { state: 'image', url: await drawingPicture(await readWorkspaceFile(path)) };
  if (extension === 'html' || extension === 'htm') return { state: 'page', text: await readWorkspaceFile(path) };
  return { state: 'image', url: await readImageDataUrl(path) };
}

/** Counts the redraws a drawing at `path` needs: its saves, window focus and tree changes. */
function useDrawingRedraws(path: string | null): number {
  const treeVersion = useSourcesStore((s) => s.treeVersion);
  const [count, setCount] = useState(0);
  useEffect(() => {
    if (path === null) return;
    const bump = () => setCount((n) => n + 1);
    const onSaved = (event: Event) => {
      if ((event as CustomEvent<unknown>).detail === path) bump();
    };
    window.addEventListener(DRAWING_SAVED_EVENT, onSaved);
    window.addEventListener('focus', bump);
    return () => {
      window.removeEventListener(DRAWING_SAVED_EVENT, onSaved);
      window.removeEventListener('focus', bump);
    };
  }, [path]);
  return path === null ? 0 : count + treeVersion;
}

function Fallback({ text }: { text: string }) {
  return (
    <span className="zn-image-text" data-image-fallback="">
      {text}
    </span>
  );
}

function WorkspaceImage({ path, label }: { path: string; label: string }) {
  const { t } = useTranslation();
  const [shown, setShown] = useState<Shown>({ state: 'loading' });
  const redraws = useDrawingRedraws(extensionOf(path) === 'excalidraw' ? path : null);

  useEffect(() => {
    let live = true;
    load(path).then(
      (next) => live && setShown(next),
      (error: unknown) => live && setShown({ state: error === 'notFound' ? 'gone' : 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [path, redraws]);

  switch (shown.state) {
    case 'loading':
      return <span className="zn-image-loading" data-image-loading="" />;
    case 'image':
      return <img className="zn-image" src={shown.url} alt={label} style={IMAGE_STYLE} data-workspace-image={path} />;
    case 'page':
      return (
        <span className="zn-image-page" data-workspace-page={path}>
          <AnimationFrame source={shown.text} />
        </span>
      );
    case 'gone':
      return (
        <span className="zn-image-text" role="note" data-image-gone="">
          {t('desktop.agent.imageGone', { name: path.split('/').pop() })}
        </span>
      );
    default:
      return <Fallback text={label} />;
  }
}

function DirectImage({ url, label }: { url: string; label: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <Fallback text={label} />;
  return <img className="zn-image" src={url} alt={label} loading="lazy" referrerPolicy="no-referrer" style={IMAGE_STYLE} onError={() => setFailed(true)} />;
}

/** Shows the image `src` of a reply or a note; `alt` (else the file name) stands in for what cannot be shown. */
export function ReplyImage({ src, alt }: { src: string; alt?: string }) {
  const workspace = useSourcesStore((s) => s.workspace);
  const source = imageSource(src, workspace);
  const label = alt?.trim() || source.name;
  if (source.kind === 'workspace') return <WorkspaceImage key={source.path} path={source.path} label={label} />;
  if (source.kind === 'direct') return <DirectImage key={source.url} url={source.url} label={label} />;
  return <Fallback text={label} />;
}
