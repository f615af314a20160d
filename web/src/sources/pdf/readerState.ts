// Small remembered state of the PDF reader in local storage: the resume
// position per document and the side panel's width, tab and visibility.
import { readStored, writeStored } from '../../model/localStore';
import { parseResume, RESUME_KEY_PREFIX, type ResumePosition } from './geometry';

export const PANEL_WIDTH_KEY = 'zemro.desktop.pdfPanelWidth';
export const PANEL_TAB_KEY = 'zemro.desktop.pdfPanelTab';
export const PANEL_SHOWN_KEY = 'zemro.desktop.pdfOutline';

export const PANEL_DEFAULT_WIDTH = 256;
export const PANEL_MIN_WIDTH = 200;
export const PANEL_KEY_STEP = 24;

export type PanelTab = 'outline' | 'thumbs' | 'annotations';

export function readResume(fingerprint: string): ResumePosition | null {
  return parseResume(readStored(RESUME_KEY_PREFIX + fingerprint));
}

export function writeResume(fingerprint: string, position: ResumePosition): void {
  writeStored(RESUME_KEY_PREFIX + fingerprint, JSON.stringify(position));
}

/** At least 200 and at most the smaller of 520 and 40% of the window. */
export function clampPanelWidth(width: number, windowWidth: number): number {
  const max = Math.max(PANEL_MIN_WIDTH, Math.min(520, windowWidth * 0.4));
  return Math.round(Math.min(max, Math.max(PANEL_MIN_WIDTH, Number.isFinite(width) ? width : PANEL_DEFAULT_WIDTH)));
}

export function readPanelWidth(): number {
  const raw = Number(readStored(PANEL_WIDTH_KEY));
  return clampPanelWidth(raw > 0 ? raw : PANEL_DEFAULT_WIDTH, window.innerWidth);
}

export function readPanelTab(): PanelTab {
  const raw = readStored(PANEL_TAB_KEY);
  return raw === 'thumbs' || raw === 'annotations' ? raw : 'outline';
}

export const readPanelShown = (): boolean => readStored(PANEL_SHOWN_KEY) !== '0';
