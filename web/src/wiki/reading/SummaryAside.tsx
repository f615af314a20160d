// The page summary in its box; with field editing on, it opens its editor
// where the reader clicked.
import { useRef, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import MarkdownView from '../MarkdownView';
import { caretOffsetFromPoint } from './caret';
import type { InlineEditState } from './inlineEdit';
import InlineTextEditor from './InlineTextEditor';
import { SectionIconGlyph } from './sectionIcon';

export interface SummaryAsideProps {
  summary: string;
  editable?: InlineEditState;
  openOn?: 'dblclick' | 'click';
}

export default function SummaryAside({ summary, editable, openOn = 'dblclick' }: SummaryAsideProps) {
  const { t } = useTranslation();
  const textRef = useRef<HTMLDivElement>(null);
  const active = editable?.inlineEdit?.kind === 'summary';
  const canOpen = !!editable?.canInlineEditFields && !active;

  const open = (e: MouseEvent<HTMLDivElement>) => {
    if (!canOpen || !editable) return;
    e.stopPropagation();
    const caret = textRef.current ? caretOffsetFromPoint(textRef.current, summary, e.clientX, e.clientY) : undefined;
    editable.openInline({ kind: 'summary' }, summary, caret ?? null);
  };

  return (
    <aside className="wiki-summary" data-zemro-nosource="">
      <div className="wiki-summary-head">
        <SectionIconGlyph name="book" size={16} />
        <span>{t('node.summary')}</span>
      </div>
      {active && editable ? (
        <InlineTextEditor
          value={editable.inlineDraft}
          caret={editable.inlineCaret}
          className="zemro-seamless-editor"
          rows={2}
          onChange={editable.setInlineDraft}
          onSave={editable.saveInlineEdit}
          onCancel={editable.cancelInline}
        />
      ) : (
        <div
          ref={textRef}
          className={canOpen ? 'wiki-summary-text zemro-editable' : 'wiki-summary-text'}
          onDoubleClick={openOn === 'dblclick' ? open : undefined}
          onClick={openOn === 'click' ? open : undefined}
        >
          <MarkdownView text={summary} />
        </div>
      )}
    </aside>
  );
}
