// The settings page's building blocks: a section with its heading (the
// overlay's section list reads the headings), a row, and a switch.
import type { ReactNode } from 'react';

import type { SettingsRowProps } from '../../shell/bridge';

export const BUTTON_CLASS = 'zs-btn zq-press';

export function SettingsSection({ title, name, children }: { title: ReactNode; name: string; children: ReactNode }) {
  return (
    <section className="zs-set-section" data-settings-section={name}>
      <h2>{title}</h2>
      <div className="zs-set-card">{children}</div>
    </section>
  );
}

export function Row({ label, desc, children, danger = false }: SettingsRowProps & { danger?: boolean }) {
  return (
    <div className={`zs-set-row${danger ? ' is-danger' : ''}`}>
      <div className="zs-set-row-text">
        <div className="zs-set-row-label">{label}</div>
        {desc != null && desc !== '' && <div className="zs-set-row-desc">{desc}</div>}
      </div>
      {children != null && <div className="zs-set-row-control">{children}</div>}
    </div>
  );
}

export function Switch({ checked, disabled, label, onChange }: { checked: boolean; disabled?: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`zs-set-switch${checked ? ' is-on' : ''}`}
      onClick={() => onChange(!checked)}
    >
      <span className="zs-set-switch-knob" />
    </button>
  );
}

/** A line under a row that tells what went wrong. */
export function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="zs-set-error" role="alert">
      {text}
    </p>
  );
}

/** The session's access token, or null when signed out. */
export function accessTokenOf(session: unknown): string | null {
  const token = session && typeof session === 'object' ? (session as { access_token?: unknown }).access_token : null;
  return typeof token === 'string' && token !== '' ? token : null;
}
