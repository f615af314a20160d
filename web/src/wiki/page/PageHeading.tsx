// The page's heading: its title, edited in place on a double-click (a click
// in the editor), and the lock, mode and delete buttons.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { WikiNode } from '../../model/types';
import MarkdownView from '../MarkdownView';
import { caretOffsetFromPoint } from '../reading/caret';
import type { InlineEditState } from '../reading/inlineEdit';
import InlineTextEditor from '../reading/InlineTextEditor';

export interface PageHeadingProps {
  page: WikiNode;
  inline: InlineEditState;
  editing: boolean;
  locked: boolean;
  reviewMode: boolean;
  deleting: boolean;
  onToggleLock: () => void;
  onToggleMode: () => void;
  onDelete: () => void;
}

export function PageHeading({ page, inline, editing, locked, reviewMode, deleting, onToggleLock, onToggleMode, onDelete }: PageHeadingProps) {
  const { t } = useTranslation();
  const titleEditing = inline.inlineEdit?.kind === 'title';

  const openTitle = (e: ReactMouseEvent<HTMLElement>) => {
    if (!inline.canInlineEditFields || titleEditing) return;
    e.stopPropagation();
    const caret = caretOffsetFromPoint(e.currentTarget, page.title, e.clientX, e.clientY);
    inline.openInline({ kind: 'title' }, page.title, caret ?? null);
  };

  return (
    <header className="zp-header">
      <h1 className="zp-title" data-page-title="">
        {titleEditing ? (
          <InlineTextEditor
            value={inline.inlineDraft}
            caret={inline.inlineCaret}
            singleLine
            className="zemro-seamless-editor"
            onChange={inline.setInlineDraft}
            onSave={inline.saveInlineEdit}
            onCancel={inline.cancelInline}
          />
        ) : (
          <span
            className={inline.canInlineEditFields ? 'zemro-editable' : undefined}
            onDoubleClick={!editing ? openTitle : undefined}
            onClick={editing ? openTitle : undefined}
          >
            <MarkdownView text={page.title} inline />
          </span>
        )}
      </h1>
      <div className="zp-actions">
        <button type="button" className="zp-button" aria-pressed={locked} onClick={onToggleLock} data-action="lock">
          {t(locked ? 'node.unlock' : 'node.lock')}
        </button>
        {!reviewMode && (
          <button
            type="button"
            className="zp-button"
            title={`${t(editing ? 'node.modeRead' : 'node.modeEdit')} (Ctrl+E)`}
            onClick={onToggleMode}
            data-action="mode"
            data-tour="edit"
          >
            {t(editing ? 'node.modeRead' : 'node.modeEdit')}
          </button>
        )}
        <button type="button" className="zp-button is-danger" disabled={deleting} onClick={onDelete} data-action="delete">
          {t('node.delete')}
        </button>
      </div>
    </header>
  );
}
