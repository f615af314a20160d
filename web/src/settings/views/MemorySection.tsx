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

function Segments<V extends string | number>({ label, value, options, disabled, onChange }: {
  label: string;
  value: V;
  options: ReadonlyArray<[V, string]>;
  disabled?: boolean;
  onChange: (value: V) => void;
}) {
  return (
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
  );
}

export function MemorySection() {
  const { t } = useTranslation();
  const settings = useAppStore((s) => s.memorySettings);
  const update = useAppStore((s) => s.updateMemorySettings);
  const [roundSize, setRoundSize] = useState(readRoundSize);
  const label = (pairs: ReadonlyArray<[string, string]>) => pairs.map(([v, key]) => [v, t(key)] as [string, string]);

  return (
    <SettingsSection title={t('settings.internalization')} name="internalization">
      <Row label={t('settings.mem.mode')}>
        <Segments
          label={t('settings.mem.mode')}
          value={settings.auto ? 'auto' : 'manual'}
          options={[
            ['auto', t('settings.mem.auto')],
            ['manual', t('settings.mem.manual')],
          ]}
          onChange={(mode) => update({ auto: mode === 'auto' })}
        />
      </Row>
      <Row label={t('settings.mem.intensity')}>
        <Segments
          label={t('settings.mem.intensity')}
          value={settings.intensity}
          options={label(INTENSITIES) as [Intensity, string][]}
          disabled={settings.auto}
          onChange={(intensity) => update({ intensity })}
        />
      </Row>
      <Row label={t('settings.mem.forget')}>
        <Segments
          label={t('settings.mem.forget')}
          value={settings.forgetSpeed}
          options={label(FORGET_SPEEDS) as [ForgetSpeed, string][]}
          disabled={settings.auto}
          onChange={(forgetSpeed) => update({ forgetSpeed })}
        />
      </Row>
      <Row label={t('today.roundSize')}>
        <Segments
          label={t('today.roundSize')}
          value={roundSize}
          options={ROUND_SIZES.map((size) => [size, String(size)] as [number, string])}
          onChange={(size) => {
            writeRoundSize(size);
            setRoundSize(size);
          }}
        />
      </Row>
    </SettingsSection>
  );
}
