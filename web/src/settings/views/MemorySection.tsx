// Internalization: the memory model's mode, intensity and forgetting speed,
// and how many questions a review round asks.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { ForgetSpeed, Intensity } from '../../model/types';
import { readRoundSize, ROUND_SIZES, writeRoundSize } from '../../review/rounds';
import { useAppStore } from '../../store/appStore';
import { Row, SettingsSection } from './parts';

const INTENSITIES: ReadonlyArray<[Intensity, string]> = [
  ['easy', 'settings.mem.intensityEasy'],
  ['balanced', 'settings.mem.intensityBalanced'],
  ['serious', 'settings.mem.intensitySerious'],
];
const FORGET_SPEEDS: ReadonlyArray<[ForgetSpeed, string]> = [
  ['fast', 'settings.mem.forgetFast'],
  ['balanced', 'settings.mem.forgetBalanced'],
  ['slow', 'settings.mem.forgetSlow'],
];

/** A settings row of segment buttons; the row's label names the group too. */
function SegmentsRow<V extends string | number>({ label, value, options, disabled, onChange }: {
  label: string;
  value: V;
  options: ReadonlyArray<[V, string]>;
  disabled?: boolean;
  onChange: (value: V) => void;
}) {
  return (
    <Row label={label}>
      <div className="zs-set-segments" role="group" aria-label={label}>
        {options.map(([option, text]) => (
          <button
            key={String(option)}
            type="button"
            className={`zs-set-segment${option === value ? ' is-on' : ''}`}
            aria-pressed={option === value}
            disabled={disabled}
            onClick={() => onChange(option)}
          >
            {text}
          </button>
        ))}
      </div>
    </Row>
  );
}

export function MemorySection() {
  const { t } = useTranslation();
  const settings = useAppStore((s) => s.memorySettings);
  const update = useAppStore((s) => s.updateMemorySettings);
  const [roundSize, setRoundSize] = useState(readRoundSize);
  const label = <V extends string>(pairs: ReadonlyArray<[V, string]>) => pairs.map(([v, key]) => [v, t(key)] as [V, string]);

  return (
    <SettingsSection title={t('settings.internalization')} name="internalization">
      <SegmentsRow
        label={t('settings.mem.mode')}
        value={settings.auto ? 'auto' : 'manual'}
        options={[
          ['auto', t('settings.mem.auto')],
          ['manual', t('settings.mem.manual')],
        ]}
        onChange={(mode) => update({ auto: mode === 'auto' })}
      />
      <SegmentsRow
        label={t('settings.mem.intensity')}
        value={settings.intensity}
        options={label(INTENSITIES)}
        disabled={settings.auto}
        onChange={(intensity) => update({ intensity })}
      />
      <SegmentsRow
        label={t('settings.mem.forget')}
        value={settings.forgetSpeed}
        options={label(FORGET_SPEEDS)}
        disabled={settings.auto}
        onChange={(forgetSpeed) => update({ forgetSpeed })}
      />
      <SegmentsRow
        label={t('today.roundSize')}
        value={roundSize}
        options={ROUND_SIZES.map((size) => [size, String(size)] as [number, string])}
        onChange={(size) => {
          writeRoundSize(size);
          setRoundSize(size);
        }}
      />
    </SettingsSection>
  );
}
