// The settings, account and licence pages in a dialog over the page they were
// opened from: a shade around it closes it, Escape goes back to the settings
// from the account or licence view (when the settings were shown first) and
// closes otherwise, and in the settings view a list of its sections.
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';

import type { SettingsView } from '../shell/layout/PageFrame';
import { SectionIcon } from './sectionIcons';

const SECTION_OFFSET = 24;
const SCROLL_MARGIN = 8;
const END_SLACK = 2;
/** Layers at or above this order are above the settings and keep Escape for themselves. */
const OVER_SETTINGS_ORDER = 60;

const LAYER_SELECTOR = [
  '[aria-modal="true"]',
  '[role="dialog"]',
  '[role="alertdialog"]',
  '[role="menu"]',
  '[role="listbox"]',
  '[data-export-menu]',
  '[data-full-window]',
].join(',');

function stackOrder(el: Element | null): number {
  let highest = -Infinity;
  for (let node = el; node instanceof HTMLElement; node = node.parentElement) {
    const z = Number.parseInt(getComputedStyle(node).zIndex, 10);
    if (Number.isFinite(z)) highest = Math.max(highest, z);
  }
  return highest;
}

/** Another layer that Escape belongs to: inside the dialog, over the settings, or stacked above them. */
export function otherLayerOpen(dialog: Element | null): boolean {
  for (const el of document.querySelectorAll(LAYER_SELECTOR)) {
    if (el === dialog || !(el instanceof HTMLElement) || !el.isConnected) continue;
    if ((dialog && dialog.contains(el)) || el.closest('[data-over-settings]') || stackOrder(el) >= OVER_SETTINGS_ORDER) {
      return true;
    }
  }
  return false;
}

interface Section {
  title: string;
  heading: HTMLElement;
}

function useSections(body: HTMLElement | null, enabled: boolean): Section[] {
  const [sections, setSections] = useState<Section[]>([]);
  useEffect(() => {
    if (!body || !enabled) {
      setSections([]);
      return;
    }
    const collect = () => {
      const found = [...body.querySelectorAll<HTMLElement>('section > h2')].map((heading) => ({
        title: heading.textContent?.trim() ?? '',
        heading,
      }));
      setSections((old) =>
        old.length === found.length && old.every((s, i) => s.heading === found[i].heading && s.title === found[i].title)
          ? old
          : found,
      );
    };
    collect();
    const observer = new MutationObserver(collect);
    observer.observe(body, { childList: true, subtree: true, characterData: true });
    return () => observer.disconnect();
  }, [body, enabled]);
  return sections;
}

/** Hides what the page draws for itself when it stands alone: its first heading and a leading back button. */
function useEmbeddedPage(body: HTMLElement | null, content: ReactNode) {
  useLayoutEffect(() => {
    if (!body) return;
    const tidy = () => {
      const header = body.querySelector('header');
      const heading = header?.querySelector('h1, h2');
      if (header && heading) {
        const onlyHeading = [...header.children].every((child) => child === heading || child.contains(heading));
        (onlyHeading ? (header as HTMLElement) : (heading as HTMLElement)).setAttribute('data-settings-hidden', '');
      }
      const page = body.firstElementChild;
      const first = page?.firstElementChild;
      if (first instanceof HTMLButtonElement) first.setAttribute('data-settings-hidden', '');
    };
    tidy();
    const observer = new MutationObserver(tidy);
    observer.observe(body, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [body, content]);
}

export interface SettingsOverlayProps {
  view: SettingsView;
  body: ReactNode;
  onClose: () => void;
}

export function SettingsOverlay({ view, body, onClose }: SettingsOverlayProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const titleId = useId();
  const dialogRef = useRef<HTMLDivElement>(null);
  const [bodyEl, setBodyEl] = useState<HTMLDivElement | null>(null);
  const sawSettings = useRef(false);
  if (view === 'settings') sawSettings.current = true;

  const sections = useSections(bodyEl, view === 'settings');
  const [current, setCurrent] = useState(0);
  const pinned = useRef(false);
  useEmbeddedPage(bodyEl, body);

  const title =
    view === 'account'
      ? t('desktop.settingsPopup.account')
      : view === 'licenses'
        ? t('desktop.settingsPopup.licenses')
        : t('nav.settings');

  // The current section follows the scroll, except right after a press on the list.
  useEffect(() => {
    if (!bodyEl || sections.length === 0) return;
    const follow = () => {
      if (pinned.current) return;
      const top = bodyEl.getBoundingClientRect().top + SECTION_OFFSET;
      let index = 0;
      sections.forEach((s, i) => {
        if (s.heading.getBoundingClientRect().top <= top) index = i;
      });
      if (bodyEl.scrollTop + bodyEl.clientHeight >= bodyEl.scrollHeight - END_SLACK) index = sections.length - 1;
      setCurrent(index);
    };
    const unpin = () => {
      pinned.current = false;
    };
    follow();
    bodyEl.addEventListener('scroll', follow, { passive: true });
    bodyEl.addEventListener('wheel', unpin, { passive: true });
    bodyEl.addEventListener('pointerdown', unpin);
    bodyEl.addEventListener('keydown', unpin);
    return () => {
      bodyEl.removeEventListener('scroll', follow);
      bodyEl.removeEventListener('wheel', unpin);
      bodyEl.removeEventListener('pointerdown', unpin);
      bodyEl.removeEventListener('keydown', unpin);
    };
  }, [bodyEl, sections]);

  const goTo = (index: number) => {
    const section = sections[index];
    if (!bodyEl || !section) return;
    const box = (section.heading.closest('section') ?? section.heading).getBoundingClientRect();
    const top = bodyEl.scrollTop + box.top - bodyEl.getBoundingClientRect().top - SCROLL_MARGIN;
    pinned.current = true;
    setCurrent(index);
    if (typeof bodyEl.scrollTo === 'function') bodyEl.scrollTo({ top, behavior: 'smooth' });
    else bodyEl.scrollTop = top;
  };

  // Escape: another open layer keeps it; else back to the settings, or close.
  const viewRef = useRef(view);
  viewRef.current = view;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (otherLayerOpen(dialogRef.current)) return;
      e.preventDefault();
      if (viewRef.current !== 'settings' && sawSettings.current) void navigate('/settings');
      else closeRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [navigate]);

  // The dialog is named by its view's title; the header follows the current section.
  const header =
    view === 'settings' ? (
      <>
        <span id={titleId} className="zs-visually-hidden">
          {title}
        </span>
        <h2 className="zs-settings-title">{sections[current]?.title || title}</h2>
      </>
    ) : (
      <>
        <h2 id={titleId} className="zs-visually-hidden">
          {title}
        </h2>
        <button type="button" className="zs-settings-back" onClick={() => void navigate('/settings')}>
          <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
            <path d="M15 18l-6-6 6-6" />
          </svg>
          {t('nav.settings')}
        </button>
      </>
    );

  return (
    <div
      className="zs-settings-shade"
      data-settings-overlay=""
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={dialogRef}
        className="zs-settings-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onKeyDown={(e) => {
          // Page shortcuts stay out of the dialog; Escape and the Ctrl/Meta keys (zoom) pass.
          if (e.key !== 'Escape' && !e.ctrlKey && !e.metaKey) e.stopPropagation();
        }}
      >
        {view === 'settings' && sections.length > 0 && (
          <nav className="zs-settings-sections" aria-label={t('nav.settings')}>
            <div className="zs-settings-sections-title">{t('nav.settings')}</div>
            {sections.map((section, index) => (
              <button
                key={index}
                type="button"
                className={`zs-settings-section${index === current ? ' is-current' : ''}`}
                aria-current={index === current ? 'true' : undefined}
                onClick={() => goTo(index)}
              >
                <SectionIcon title={section.title} />
                <span>{section.title}</span>
              </button>
            ))}
          </nav>
        )}
        <div className="zs-settings-main">
          <header className="zs-settings-header">
            <div className="zs-settings-header-start">{header}</div>
            <button type="button" className="zs-settings-close" aria-label={t('desktop.settingsPopup.close')} title={t('desktop.settingsPopup.close')} onClick={onClose}>
              <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" aria-hidden="true">
                <path d="M2 2l10 10M12 2L2 12" />
              </svg>
            </button>
          </header>
          <div ref={setBodyEl} className="zs-settings-body" data-settings-body="">
            {body}
          </div>
        </div>
      </div>
    </div>
  );
}
