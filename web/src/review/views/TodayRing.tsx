// The today ring on the navigation rail: how far the user is with today's goal.
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';

import { readRoundSize } from '../rounds';
import { useTodayCheck } from '../todayCheck';
import './progress.css';

/** Answered of the goal (or of a round when there is no goal), in whole percent, at most 100. */
export function todayPercent(answered: number, goal: number, roundSize: number): number {
  return Math.min(100, Math.round((answered / Math.max(1, goal > 0 ? goal : roundSize)) * 100));
}

export function TodayRing({ size = 32, label = false, className }: { size?: number; label?: boolean; className?: string }) {
  const { t } = useTranslation();
  const { check } = useTodayCheck();
  const pct = todayPercent(check.answered, check.goal, readRoundSize());
  if (pct <= 0) return null;
  const r = (size - 3) / 2 - 1;
  const length = 2 * Math.PI * r;
  const name = `${t('sidebar.today')} ${pct}%`;
  return (
    <Link to="/internalize" className={`zs-today-ring${className ? ` ${className}` : ''}`} aria-label={name} title={name} data-today-ring={pct}>
      {label && <span className="zs-today-ring-label">{t('sidebar.today')}</span>}
      <span className="zs-today-ring-art" style={{ width: size, height: size }}>
        <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
          <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="var(--color-surface-2)" strokeWidth={3} />
          <circle
            cx={size / 2}
            cy={size / 2}
            r={r}
            fill="none"
            stroke="var(--color-mem-warm)"
            strokeWidth={3}
            strokeLinecap="round"
            strokeDasharray={`${(length * pct) / 100} ${length}`}
            transform={`rotate(-90 ${size / 2} ${size / 2})`}
            style={{ transition: 'stroke-dasharray 0.9s ease' }}
          />
        </svg>
        <span className="zs-today-ring-pct" style={{ fontSize: pct === 100 ? 9 : 10 }}>
          {pct}
        </span>
      </span>
    </Link>
  );
}
