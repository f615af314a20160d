// Small pieces the contents page and its dialogs share: the dialog frame, the
// narrow-window test and the rename field.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

/** Windows at most this wide get no drag and drop, and touch gestures instead of hover. */
export const NARROW_MAX_PX = 767;

const isNarrow = () => typeof window !== 'undefined' && window.innerWidth <= NARROW_MAX_PX;

export function useNarrowWindow(): boolean {
  const [narrow, setNarrow] = useState(isNarrow);
  useEffect(() => {
    const update = () => setNarrow(isNarrow());
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return narrow;
}

export interface DialogFrameProps {
  title: ReactNode;
  /** While busy a click outside or Escape does not close the dialog. */
  busy?: boolean;
  onClose: () => void;
  children: ReactNode;
  wide?: boolean;
  closeLabel?: string;
  name: string;
}

export function DialogFrame({ title, busy = false, onClose, children, wide, closeLabel, name }: DialogFrameProps) {
  const titleId = useId();
  const busyRef = useRef(busy);
  busyRef.current = busy;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      // A confirmation dialog above this one takes its own Escape.
      if (document.querySelector('[data-confirm-dialog]')) return;
      e.preventDefault();
      if (!busyRef.current) closeRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  return createPortal(
    <div
      className="zs-dialog-backdrop zq-scrim-in"
      data-toc-dialog={name}
      onClick={() => {
        if (!busyRef.current) onClose();
      }}
    >
      <div
        className={`zs-dialog zt-dialog${wide ? ' is-wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="zt-dialog-head">
          <h2 id={titleId} className="zs-dialog-title">
            {title}
          </h2>
          {closeLabel && (
            <button type="button" className="zt-icon-btn" aria-label={closeLabel} title={closeLabel} disabled={busy} onClick={onClose}>
              ×
            </button>
          )}
        </div>
        {children}
      </div>
    </div>,
    document.body,
  );
}

export interface RenameFieldProps {
  initial: string;
  /** The error text of a refused name, or null when the field may close. */
  commit: (value: string) => Promise<string | null>;
  onDone: () => void;
  className?: string;
  placeholder?: string;
  label?: string;
  /** Start with the text selected (a rename) or not (a name typed afresh). */
  select?: boolean;
}

/**
 * Enter commits, Escape cancels, leaving commits. An error after Enter keeps
 * the field open for a correction; one after leaving closes it with the old name.
 */
export function RenameField({ initial, commit, onDone, className, placeholder, label, select = true }: RenameFieldProps) {
  const [value, setValue] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const ref = useRef<HTMLInputElement>(null);
  const settled = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    if (select) ref.current?.select();
  }, [select]);

  const run = async (byEnter: boolean) => {
    if (settled.current) return;
    settled.current = true;
    const failure = await commit(value);
    if (failure && byEnter) {
      settled.current = false;
      setError(failure);
      return;
    }
    onDone();
  };

  return (
    <span className="zt-rename" onClick={(e) => e.stopPropagation()}>
      <input
        ref={ref}
        className={`zt-rename-input${error ? ' is-error' : ''}${className ? ` ${className}` : ''}`}
        value={value}
        placeholder={placeholder}
        aria-label={label}
        aria-invalid={error ? true : undefined}
        draggable={false}
        onChange={(e) => {
          setValue(e.target.value);
          setError(null);
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') {
            e.preventDefault();
            void run(true);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            settled.current = true;
            onDone();
          }
        }}
        onBlur={() => void run(false)}
      />
      {error && (
        <span className="zt-rename-error" role="alert" data-rename-error="">
          {error}
        </span>
      )}
    </span>
  );
}
