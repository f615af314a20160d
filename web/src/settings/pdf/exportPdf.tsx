// PDF export of the active volume through the web view's print dialog: the
// document is drawn into "print-root" in the light theme, printed, and taken
// away again with the theme restored once printing ended.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';

import { invoke, isDesktop } from '../../desktop/ipc';
import { localDayOf } from '../../model/order';
import type { Volume } from '../../model/types';
import { i18n } from '../../shell/i18n';
import { applyTheme, readTheme, type Theme } from '../../shell/theme/theme';
import { PrintDocument } from './PrintDocument';
import { printPlan, type PrintPage } from './printOrder';
import { waitForDiagrams } from './waitForDiagrams';
import './print.css';

export const PRINT_ROOT_ID = 'print-root';
/** The document stays this long at most when the page never hears that printing ended. */
export const CLEANUP_MS = 60_000;

/**
 * The title offered when the user leaves the field blank: the volume's name, else the name the bookshelf
 * shows for it (its pages' import days), else its creation day in that same form. A file name: no slashes.
 */
export function defaultPdfTitle(volume: Pick<Volume, 'name' | 'createdAt'> | undefined, shelfName = ''): string {
  const name = volume?.name?.trim() || shelfName.trim();
  if (name) return name;
  return (volume?.createdAt && localDayOf(volume.createdAt)) || '';
}

export interface PdfExportInput {
  title: string;
  volume: Pick<Volume, 'id' | 'emptyCategories' | 'categoryOrder'> | undefined;
  /** Loads the bodies of the active volume, then answers its live pages. */
  loadPages: () => Promise<PrintPage[]>;
  language: string;
  /** Opens the print dialog; resolves when printing ended, or at once where the page cannot tell. */
  print?: () => Promise<void>;
  now?: Date;
}

function currentTheme(): Theme {
  return document.documentElement.classList.contains('dark') ? 'dark' : readTheme();
}

/**
 * The web view's print dialog. On the desktop the host prints the page and
 * answers when printing ended; a browser tells by "afterprint".
 */
async function printPage(): Promise<void> {
  if (isDesktop()) await invoke('plugin:webview|print');
  else window.print();
}

/**
 * Resolves once printing ended (desktop) or the dialog was handed over (a
 * browser, where the document goes on "afterprint", at the latest 60 s on).
 */
export async function exportPdf(input: PdfExportInput): Promise<void> {
  const pages = await input.loadPages();
  const plan = printPlan(pages, input.volume);
  const theme = currentTheme();
  applyTheme('light');
  document.getElementById(PRINT_ROOT_ID)?.remove();
  const host = document.createElement('div');
  host.id = PRINT_ROOT_ID;
  document.body.append(host);
  const root = createRoot(host);

  let cleaned = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cleanUp = () => {
    if (cleaned) return;
    cleaned = true;
    if (timer !== undefined) clearTimeout(timer);
    window.removeEventListener('afterprint', cleanUp);
    root.unmount();
    host.remove();
    applyTheme(theme);
  };

  try {
    const date = (input.now ?? new Date()).toLocaleDateString(input.language);
    flushSync(() =>
      root.render(
        <I18nextProvider i18n={i18n}>
          <PrintDocument title={input.title} date={date} plan={plan} />
        </I18nextProvider>,
      ),
    );
    await waitForDiagrams(host);
    if (isDesktop() && !input.print) {
      // The host answers once printing ended. No time limit here: taken away while the
      // dialog is still open, the document would be gone from the pages it prints.
      await printPage();
      cleanUp();
    } else {
      window.addEventListener('afterprint', cleanUp);
      timer = setTimeout(cleanUp, CLEANUP_MS);
      await (input.print ?? printPage)();
    }
  } catch (error) {
    cleanUp();
    throw error;
  }
}
