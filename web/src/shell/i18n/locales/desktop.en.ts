import type { LocaleTable } from '../types';

// Texts of the desktop program, added under `desktop` when the desktop layer installs itself.
export const desktopEn = {
  settingsPopup: {
    close: 'Close settings',
    account: 'Account',
    licenses: 'Licenses',
  },
  display: {
    label: 'Display size',
    descCapped: 'This window allows up to {{max}}%; make it wider for more.',
    reset: 'Reset',
  },
  tour: {
    welcome: "Read, write, sketch and look things up, all in one place. What's worth remembering grows into your wiki.",
    sources:
      'Sources is a folder on your computer. Read all kinds of files here: documents (pdf, docx, csv...), canvases, code, and videos.',
    conversation:
      'Once you choose a workspace, you can ask your AI Agent. Click Save to wiki for anything worth keeping from your AI conversations or sources.',
    messages: 'Saved pages wait in Messages until you approve them. Your first one is here. Open it.',
    messagesHave: 'Saved pages wait in Messages until you approve them.',
    review: 'Review it, then click Add to wiki to save it.',
    wiki: 'Your Wiki grows itself: what you save updates pages, creates new ones, and can even reorganize it. It also connects to ChatGPT and Claude as their second brain.',
    home: 'Each glowing point is a page. Click its name to open it.',
    page: 'This page is yours to change. Click Edit to switch to edit mode, with Markdown, notes and highlights.',
    internalize: 'In Internalize, take a short daily quiz round. Click Start to begin.',
    round:
      'Right answers strengthen your memory. Get every question on a page right, and it shines gold on the knowledge globe.',
    signin: 'Sign in to back up and sync your Wiki across devices. Then return to Sources and choose a folder to start.',
  },
  shell: {
    nav: 'App',
    sources: 'Sources',
  },
  window: {
    minimize: 'Minimize',
    maximize: 'Maximize',
    restore: 'Restore',
    close: 'Close',
    openInNewWindow: 'Open in new window',
    closeUnsaved:
      'A file you edited could not be saved, so this window stayed open. Copy your text out of it, or close the window again to close it anyway.',
    dismiss: 'Dismiss',
  },
  restore: {
    pendingOne:
      "Your restore is saved, but the page file {{file}} is open in another program, so it can't be updated yet. Zemro shows the restored text and finishes as soon as the file is free.",
    pendingMany:
      "Your restore is saved, but {{count}} page files (such as {{file}}) are open in another program, so they can't be updated yet. Zemro shows the restored text and finishes as soon as the files are free.",
  },
} satisfies LocaleTable;
