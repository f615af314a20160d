// The Ask button over an editor's selection: placed above the report's point,
// and pressing it keeps the selection (the editor keeps the focus).
import { useTranslation } from 'react-i18next';

import type { SelectionReport } from '../editor/selection';

export function SelectionAskButton({ selection, className, onAsk }: { selection: SelectionReport; className: string; onAsk: () => void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      className={className}
      style={{ position: 'fixed', left: selection.x, top: selection.y, transform: 'translate(-50%, -100%)' }}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onAsk}
    >
      {t('annot.ask')}
    </button>
  );
}
