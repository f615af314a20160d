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
  vault: {
    folder: 'Zemro folder',
    change: 'Change…',
    moveTitle: 'Move your Zemro folder?',
    moveBody: 'Zemro will restart and move your wiki and workspaces to {{folder}}.',
    moveConfirm: 'Move and restart',
    moving: 'Moving…',
    moveRefused: {
      same: 'That is already your Zemro folder.',
      nested: 'Pick a folder outside your current Zemro folder.',
      notEmpty: 'That folder already has a Wiki or Sources folder with files in it. Pick an empty location.',
      failed: 'Could not move the folder.',
    },
    configKept:
      'Zemro could not read its settings file and started with the default Zemro folder. The unreadable file was kept as {{file}}. If you had moved your Zemro folder, choose it again with Change….',
    configNotAFile:
      'Zemro could not read its settings file, so it runs with the default Zemro folder for now and cannot remember folder choices until that file is repaired.',
  },
  workspace: {
    problem: {
      unknown: 'That workspace is no longer on the list.',
      missing: 'That folder does not exist anymore.',
      drive: 'Choose a folder, not a whole drive.',
      wiki: 'This folder holds your Zemro wiki. Choose another one: the AI Agent changes the wiki only through Zemro, where you review each change.',
      system: 'This is a system folder. Choose one of your own.',
      notPicked: 'Choose a location first.',
      unsaved:
        'A file you edited could not be saved, so the workspace was not switched. Try again, or copy your text out of it first.',
    },
    label: 'Workspace',
    missingFolder: 'Folder not found',
    newWorkspace: 'New workspace…',
    openFolder: 'Open folder…',
    showFolder: 'Show in File Explorer',
    welcomeTitle: 'Choose a <em>workspace</em> to start',
    welcomeBody: 'A workspace is a folder whose files you and the AI Agent work on, with chat summaries in it.',
    newTitle: 'New workspace',
    newBody: 'A new folder in Sources',
    openTitle: 'Open folder',
    openBody: 'Any folder on this computer',
    recent: 'Recent',
    forget: 'Remove from the list',
    change: 'Change…',
    willCreate: 'Creates {{path}}',
    create: 'Create',
    cancel: 'Cancel',
    nameRefused: {
      empty: 'Enter a name.',
      tooLong: 'Use a shorter name.',
      invalid: 'A name cannot contain \\ / : * ? " < > | or start or end with a dot.',
      exists: 'A folder with that name already exists. Open it from the list.',
    },
  },
  shell: {
    nav: 'App',
    sources: 'Sources',
  },
  sources: {
    rename: 'Rename',
    reveal: 'Show in Explorer',
    hideFiles: 'Hide files',
    showFiles: 'Show files',
    tabs: 'Open files',
    newTab: 'New note, a file or the web',
    layoutSingle: 'One at a time',
    layoutRow: 'Side by side',
    layoutColumn: 'Stacked',
    closeTab: 'Close tab',
    movingTab: 'Moving: {{name}}',
    newNote: 'New note',
    inWorkspace: 'In this workspace',
    recent: 'Recently opened',
    searching: 'Searching…',
    noMatch: 'No file matches.',
    noRecent: 'Files you open show up here.',
    resizePanes: 'Drag to resize, double-click to even out',
    notYet:
      'Only Markdown files, images, HTML pages, PDFs, Word, Excel and CSV files, videos, audio, text files and code files (Python, JavaScript, TypeScript, JSON, shell) can be shown for now.',
    web: {
      openAddress: 'Open {{address}}',
      searchGoogle: 'Search Google for “{{words}}”',
    },
    wikiLink: {
      back: 'Back to {{name}}',
      forward: 'Forward to {{name}}',
      backNone: 'Back',
      forwardNone: 'Forward',
    },
    readError: {
      notOpened: 'This file was opened from outside the workspace in an earlier session. Open it again from your computer.',
      notFound: 'This file could not be read.',
      tooLarge: 'This file is too large to show.',
      notText: 'This file is not plain text.',
      outside: 'This file is outside the workspace.',
      noWorkspace: 'No workspace is open.',
      notImage: "This image can't be shown. The file may be damaged.",
    },
    outside: {
      notice: 'This file is not in the workspace. Changes are saved to the original file.',
      add: 'Add to workspace',
      adding: 'Copying…',
      addFailed: 'Could not copy the file into the workspace.',
      openFolder: 'Open its folder as workspace',
      folderFailed: 'This folder cannot be opened as a workspace.',
      close: 'Close',
    },
  },
  agent: {
    resize: 'Drag to resize',
  },
  wiki: {
    renameExists: 'A chapter with this name is already here.',
    renameInvalid: 'A chapter name cannot contain "/".',
  },
  window: {
    minimize: 'Minimize',
    maximize: 'Maximize',
    restore: 'Restore',
    close: 'Close',
    openInNewWindow: 'Open in new window',
    closeUnsaved:
      'A file you edited could not be saved, so this window stayed open. Copy your text out of it, or close the window again to close it anyway.',
    changesNotSaved: 'A change could not be saved. It stays in this window, and Zemro tries again the next time that item changes.',
    dismiss: 'Dismiss',
  },
  spell: {
    menu: 'Spelling',
    ignore: 'Add to dictionary',
    unignore: 'Remove from dictionary',
    offFile: 'Turn off for this file',
    onFile: 'Turn on for this file',
  },
  restore: {
    pendingOne:
      "Your restore is saved, but the page file {{file}} is open in another program, so it can't be updated yet. Zemro shows the restored text and finishes as soon as the file is free.",
    pendingMany:
      "Your restore is saved, but {{count}} page files (such as {{file}}) are open in another program, so they can't be updated yet. Zemro shows the restored text and finishes as soon as the files are free.",
  },
} satisfies LocaleTable;
