// The editing field of every in-place editor: it opens focused with the caret
// where the reader clicked, grows with its text, and saves when it is left.
import { useLayoutEffect, useRef, type KeyboardEvent, type CSSProperties } from 'react';
import { fitTextareaHeight } from '../../shell/widgets/AutoGrowTextarea';
import { keepCaretLineUnderPointer } from './caret';

export interface InlineTextEditorProps {
  value: string;
  /** Caret offset in the value; clamped. Without it (and without selectAll) the caret goes to the end. */
  caret?: number | null;
  selectAll?: boolean;
  singleLine?: boolean;
  /** Enter saves; defaults to singleLine. */
  enterCommits?: boolean;
  onChange: (text: string) => void;
  onSave: () => void;
  onCancel: () => void;
  className?: string;
  rows?: number;
  ariaLabel?: string;
  style?: CSSProperties;
  /** Called with the field once it is mounted (the caret band of source blocks follows it). */
  fieldRef?: (field: HTMLTextAreaElement | HTMLInputElement | null) => void;
  onSelect?: () => void;
}

export default function InlineTextEditor({
  value,
  caret,
  selectAll,
  singleLine = false,
  enterCommits,
  onChange,
  onSave,
  onCancel,
  className,
  rows = 1,
  ariaLabel,
  style,
  fieldRef,
  onSelect,
}: InlineTextEditorProps) {
  const ref = useRef<HTMLTextAreaElement | HTMLInputElement | null>(null);
  // Saving or cancelling ends the field; a blur that follows (the field going away) does nothing more.
  const ended = useRef(false);
  const commits = enterCommits ?? singleLine;

  useLayoutEffect(() => {
    const field = ref.current;
    if (!field) return;
    if (field instanceof HTMLTextAreaElement) fitTextareaHeight(field);
    field.focus({ preventScroll: true });
    if (selectAll) field.select();
    else {
      const at = caret === null || caret === undefined ? field.value.length : Math.max(0, Math.min(field.value.length, caret));
      field.setSelectionRange(at, at);
    }
    keepCaretLineUnderPointer(field);
    // Only the opening places the caret.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useLayoutEffect(() => {
    const field = ref.current;
    if (field instanceof HTMLTextAreaElement) fitTextareaHeight(field);
  }, [value]);

  const save = () => {
    if (ended.current) return;
    ended.current = true;
    onSave();
  };
  const cancel = () => {
    if (ended.current) return;
    ended.current = true;
    onCancel();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement | HTMLInputElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      cancel();
      return;
    }
    if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
    if (e.ctrlKey || e.metaKey || (commits && !e.shiftKey && !e.altKey)) {
      e.preventDefault();
      e.stopPropagation();
      save();
    }
  };

  const shared = {
    className,
    value,
    style,
    'aria-label': ariaLabel,
    onKeyDown,
    onBlur: save,
    onSelect,
    onDoubleClick: (e: React.MouseEvent) => e.stopPropagation(),
    ref: (el: HTMLTextAreaElement | HTMLInputElement | null) => {
      ref.current = el;
      fieldRef?.(el);
    },
  };
  if (singleLine) {
    return <input {...shared} ref={shared.ref} type="text" onChange={(e) => onChange(e.target.value)} />;
  }
  return <textarea {...shared} ref={shared.ref} rows={rows} onChange={(e) => onChange(e.target.value)} />;
}
