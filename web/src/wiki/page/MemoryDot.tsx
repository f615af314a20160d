// A page's memory state as a coloured dot, with its percent as tooltip (and
// as text with showValue). Grey and "…" until the volume's quizzes and
// answers are in memory.
import { useTranslation } from 'react-i18next';
import { useAppStore, volumeRecordsReady } from '../../store/appStore';
import './page.css';

export interface MemoryDotProps {
  node: { id: string; treeId: string };
  showValue?: boolean;
  size?: number;
}

const WAITING = { color: 'rgb(88, 92, 100)', label: '…', opacity: 0.3 };

export function MemoryDot({ node, showValue = false, size = 10 }: MemoryDotProps) {
  const { t } = useTranslation();
  // One text per state, so the dot renders again only when its look changes.
  // A cold page's label is left empty here: the model's "New" is English, the
  // dot shows it in the interface language.
  const look = useAppStore((s) => {
    if (!volumeRecordsReady(s, node.treeId)) return '';
    const state = s.knowledgeStateForNode(node.id);
    const percent = state && state.stage !== 'cold' ? state.percentLabel : '';
    return `${state?.color ?? WAITING.color}\n${percent}`;
  });
  const [color, percent, opacity] = look === '' ? [WAITING.color, WAITING.label, WAITING.opacity] : [...look.split('\n'), 1];
  const label = percent === '' ? t('node.memoryNew') : String(percent);
  return (
    <span className="zp-memory" title={String(label)}>
      <span
        className="zp-memory-dot"
        data-memory-dot=""
        style={{ width: size, height: size, background: String(color), opacity: Number(opacity) }}
        aria-hidden={showValue ? true : undefined}
        aria-label={showValue ? undefined : String(label)}
        role={showValue ? undefined : 'img'}
      />
      {showValue && <span className="zp-memory-value">{label}</span>}
    </span>
  );
}
