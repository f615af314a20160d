// A converted Word or OpenDocument text as a page in the wiki's Markdown view,
// parsed in the Markdown worker: a document of up to a MiB, its paragraphs
// of many line breaks, would otherwise hold the page for seconds.
// Images come only from the document's own media map (a key not in it shows
// nothing). The file-note layer, once registered, adds highlights, notes and
// its Ask; until then the page offers Ask on a selection by itself.
import { useRef, type ReactNode, type RefObject } from 'react';

import { SelectionToolbar } from '../../../wiki/annotationCapture';
import MarkdownView from '../../../wiki/MarkdownView';
import { useFileNotesHook, type FileAsk, type FileNotesView, type UseFileNotes } from '../../slots';
import { useSelectionBubble } from './useSelectionBubble';

export interface WordPageProps {
  path: string;
  markdown: string;
  media: Record<string, string>;
  onAsk?: (ask: FileAsk) => void;
}

function Page({ markdown, media, article, notes }: WordPageProps & { article: RefObject<HTMLElement | null>; notes: FileNotesView }) {
  const renderImage = ({ src, alt }: { src: string; alt: string }): ReactNode => {
    const url = Object.prototype.hasOwnProperty.call(media, src) ? media[src] : undefined;
    return url ? <img src={url} alt={alt} className="zs-doc-image" /> : null;
  };
  return (
    <article ref={article} className="zs-doc-page" data-doc-page="">
      <MarkdownView text={markdown} renderImage={renderImage} annotations={notes.annotations} anchored={notes.anchored} offThread />
      {notes.layer}
    </article>
  );
}

function NotedPage(props: WordPageProps & { useNotes: UseFileNotes }) {
  const article = useRef<HTMLElement>(null);
  const notes = props.useNotes(props.path, 'markdown', article, props.markdown, props.onAsk);
  return <Page {...props} article={article} notes={notes} />;
}

function AskingPage(props: WordPageProps) {
  const article = useRef<HTMLElement>(null);
  const [bubble, clear] = useSelectionBubble(article, !!props.onAsk);
  const ask = () => {
    if (!bubble || !props.onAsk) return;
    props.onAsk({ text: bubble.text, locator: {} });
    clear();
    window.getSelection()?.removeAllRanges();
  };
  return (
    <>
      <Page {...props} article={article} notes={{}} />
      {bubble && props.onAsk && <SelectionToolbar x={bubble.x} y={bubble.y} onAsk={ask} claimTab={false} />}
    </>
  );
}

export function WordPage(props: WordPageProps) {
  const useNotes = useFileNotesHook();
  return useNotes ? <NotedPage {...props} useNotes={useNotes} /> : <AskingPage {...props} />;
}
