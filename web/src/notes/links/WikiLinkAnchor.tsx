// A wiki link in the read view and in the editor's rendered blocks. The read
// view follows it on a plain left click (a new tab with the modifier); in the
// editor only a press with the modifier follows it (Shift: a new tab).
import type { ReactNode } from 'react';

import { useNoteList } from './noteList';
import { ctrlClickTitle, isNewTarget, modifierHeld, wikiLinkClass, type OpenWikiTarget } from './wikiLinkExtension';

export interface WikiLinkAnchorProps {
  target: string;
  /** The file the link is in. */
  from: string;
  editing: boolean;
  open: OpenWikiTarget;
  children?: ReactNode;
}

export function WikiLinkAnchor({ target, from, editing, open, children }: WikiLinkAnchorProps) {
  const { notes } = useNoteList();
  return (
    <a
      href="#"
      className={wikiLinkClass(isNewTarget(notes, target, from))}
      data-wiki-link={target}
      title={editing ? ctrlClickTitle() : undefined}
      onMouseDown={(e) => {
        if (!editing || e.button !== 0 || !modifierHeld(e)) return;
        e.preventDefault();
        e.stopPropagation();
        open(target, e.shiftKey);
      }}
      onClick={(e) => {
        e.preventDefault();
        if (editing || e.button !== 0) return;
        e.stopPropagation();
        open(target, modifierHeld(e));
      }}
    >
      {children}
    </a>
  );
}

/** The renderer a Markdown view of the file at `from` takes for its wiki links. */
export function wikiLinkAnchors(from: string, editing: boolean, open: OpenWikiTarget): (target: string, children: ReactNode) => ReactNode {
  const render = (target: string, children: ReactNode) => (
    <WikiLinkAnchor target={target} from={from} editing={editing} open={open}>
      {children}
    </WikiLinkAnchor>
  );
  return render;
}
