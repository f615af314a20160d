import { forwardRef } from 'react';
import { wikiText } from '../texts';

export const EditSourceButton = forwardRef<HTMLButtonElement, { onClick: () => void }>(function EditSourceButton({ onClick }, ref) {
  return (
    <button
      ref={ref}
      type="button"
      className="diagram-button diagram-source-button"
      data-diagram-source=""
      aria-label={wikiText('diagram.editSource')}
      title={wikiText('diagram.editSource')}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
    >
      {'</>'}
    </button>
  );
});

export default EditSourceButton;
