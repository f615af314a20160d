// The display-size row of the settings page: a slider from 80 % to 150 % whose
// value applies when the pointer or key is let go, and a reset to 100 %.
import { useState, type ComponentType } from 'react';
import { useTranslation } from 'react-i18next';

import type { SettingsRowProps } from '../bridge';
import './displaySettings.css';
import { uiZoomStore, ZOOM_DEFAULT, ZOOM_MAX, ZOOM_MIN, ZOOM_STEP } from './zoom';

export interface DisplaySettingsProps {
  Row: ComponentType<SettingsRowProps>;
  buttonClass?: string;
}

export function DisplaySettings({ Row, buttonClass }: DisplaySettingsProps) {
  const { t } = useTranslation();
  const zoom = uiZoomStore((s) => s.zoom);
  const cap = uiZoomStore((s) => s.cap);
  const set = uiZoomStore((s) => s.set);
  const [pending, setPending] = useState<number | null>(null);
  const shown = pending ?? zoom;

  const commit = () => {
    if (pending === null) return;
    setPending(null);
    set(pending);
  };

  return (
    <div data-display-size="" style={{ display: 'contents' }}>
      <Row
        label={t('desktop.display.label')}
        desc={cap < ZOOM_MAX ? t('desktop.display.descCapped', { max: cap }) : undefined}
      >
        <div className="zs-display-size">
          <input
            type="range"
            min={ZOOM_MIN}
            max={ZOOM_MAX}
            step={ZOOM_STEP}
            value={shown}
            aria-label={t('desktop.display.label')}
            aria-valuetext={`${shown}%`}
            onChange={(e) => setPending(Math.min(Number(e.currentTarget.value), cap))}
            onPointerUp={commit}
            onPointerCancel={commit}
            onLostPointerCapture={commit}
            onKeyUp={commit}
            onBlur={commit}
          />
          <output>{shown}%</output>
          <button type="button" className={buttonClass} disabled={zoom === ZOOM_DEFAULT} onClick={() => set(ZOOM_DEFAULT)}>
            {t('desktop.display.reset')}
          </button>
        </div>
      </Row>
    </div>
  );
}
