import type { LocaleTable } from '../types';

export const desktopDe = {
  settingsPopup: {
    close: 'Einstellungen schließen',
    account: 'Konto',
    licenses: 'Lizenzen',
  },
  display: {
    label: 'Anzeigegröße',
    descCapped: 'Dieses Fenster erlaubt bis zu {{max}} %; mach es breiter für mehr.',
    reset: 'Zurücksetzen',
  },
  tour: {
    welcome:
      'Lesen, schreiben, skizzieren und nachschlagen – alles an einem Ort. Was sich zu merken lohnt, wächst in dein Wiki.',
    sources:
      'Quellen ist ein Ordner auf deinem Computer. Hier liest du Dateien aller Art: Dokumente (pdf, docx, csv …), Zeichenflächen, Code und Videos.',
    conversation:
      'Sobald du einen Arbeitsbereich gewählt hast, kannst du deinen KI-Agenten fragen. Klicke bei allem, was aus deinen KI-Gesprächen oder Quellen bleiben soll, auf „Im Wiki speichern“.',
    messages: 'Gespeicherte Seiten warten in „Nachrichten“, bis du sie freigibst. Deine erste ist schon da. Öffne sie.',
    messagesHave: 'Gespeicherte Seiten warten in „Nachrichten“, bis du sie freigibst.',
    review: 'Sieh sie dir an und klicke dann auf „Zum Wiki hinzufügen“, um sie zu speichern.',
    wiki: 'Dein Wiki wächst von selbst: Was du speicherst, aktualisiert Seiten, legt neue an und kann es sogar neu ordnen. Außerdem dient es ChatGPT und Claude als zweites Gehirn.',
    home: 'Jeder leuchtende Punkt ist eine Seite. Klicke auf ihren Namen, um sie zu öffnen.',
    page: 'Diese Seite gehört dir. Klicke auf „Bearbeiten“, um in den Bearbeitungsmodus mit Markdown, Notizen und Markierungen zu wechseln.',
    internalize: 'Unter „Verinnerlichen“ machst du jeden Tag eine kurze Quizrunde. Klicke auf „Starten“, um zu beginnen.',
    round:
      'Richtige Antworten stärken dein Gedächtnis. Beantworte alle Fragen einer Seite richtig, und sie leuchtet golden auf dem Wissensglobus.',
    signin:
      'Melde dich an, um dein Wiki zu sichern und auf allen Geräten zu synchronisieren. Kehre dann zu Quellen zurück und wähle einen Ordner, um zu beginnen.',
  },
  vault: {
    folder: 'Zemro-Ordner',
    change: 'Ändern…',
    moveTitle: 'Zemro-Ordner verschieben?',
    moveBody: 'Zemro startet neu und verschiebt dein Wiki und deine Arbeitsbereiche nach {{folder}}.',
    moveConfirm: 'Verschieben und neu starten',
    moving: 'Wird verschoben…',
    moveRefused: {
      same: 'Das ist bereits dein Zemro-Ordner.',
      nested: 'Wähle einen Ordner außerhalb deines aktuellen Zemro-Ordners.',
      notEmpty: 'Dieser Ordner enthält bereits einen Wiki- oder Sources-Ordner mit Dateien. Wähle einen leeren Ort.',
      failed: 'Der Ordner konnte nicht verschoben werden.',
    },
    configKept:
      'Zemro konnte seine Einstellungsdatei nicht lesen und wurde mit dem Standard-Zemro-Ordner gestartet. Die unlesbare Datei wurde als {{file}} aufbewahrt. Falls du deinen Zemro-Ordner verschoben hattest, wähle ihn mit „Ändern…“ erneut aus.',
    configNotAFile:
      'Zemro konnte seine Einstellungsdatei nicht lesen und verwendet vorerst den Standard-Zemro-Ordner. Ordnerauswahlen können erst wieder gespeichert werden, wenn die Datei repariert ist.',
  },
  workspace: {
    problem: {
      unknown: 'Dieser Arbeitsbereich steht nicht mehr in der Liste.',
      missing: 'Diesen Ordner gibt es nicht mehr.',
      drive: 'Wähle einen Ordner, nicht ein ganzes Laufwerk.',
      wiki: 'Dieser Ordner enthält dein Zemro-Wiki. Wähle einen anderen: Der KI-Agent ändert das Wiki nur über Zemro, wo du jede Änderung prüfst.',
      system: 'Das ist ein Systemordner. Wähle einen eigenen.',
      notPicked: 'Wähle zuerst einen Ort.',
      unsaved:
        'Eine Datei, die du bearbeitet hast, konnte nicht gespeichert werden, deshalb wurde der Arbeitsbereich nicht gewechselt. Versuche es erneut oder kopiere deinen Text vorher heraus.',
    },
    label: 'Arbeitsbereich',
    missingFolder: 'Ordner nicht gefunden',
    newWorkspace: 'Neuer Arbeitsbereich…',
    openFolder: 'Ordner öffnen…',
    showFolder: 'Im Datei-Explorer anzeigen',
    welcomeTitle: 'Wähle einen <em>Arbeitsbereich</em>, um zu beginnen',
    welcomeBody: 'Ein Arbeitsbereich ist ein Ordner, in dessen Dateien du und der KI-Agent arbeiten, mit Chat-Zusammenfassungen darin.',
    newTitle: 'Neuer Arbeitsbereich',
    newBody: 'Ein neuer Ordner in Quellen',
    openTitle: 'Ordner öffnen',
    openBody: 'Ein beliebiger Ordner auf diesem Computer',
    recent: 'Zuletzt',
    forget: 'Aus der Liste entfernen',
    change: 'Ändern…',
    willCreate: 'Erstellt {{path}}',
    create: 'Erstellen',
    cancel: 'Abbrechen',
    nameRefused: {
      empty: 'Gib einen Namen ein.',
      tooLong: 'Verwende einen kürzeren Namen.',
      invalid: 'Ein Name darf \\ / : * ? " < > | nicht enthalten und nicht mit einem Punkt beginnen oder enden.',
      exists: 'Einen Ordner mit diesem Namen gibt es schon. Öffne ihn aus der Liste.',
    },
  },
  shell: {
    nav: 'App',
    sources: 'Quellen',
  },
  sources: {
    rename: 'Umbenennen',
    reveal: 'Im Explorer anzeigen',
    hideFiles: 'Dateien ausblenden',
    showFiles: 'Dateien einblenden',
    tabs: 'Geöffnete Dateien',
    newTab: 'Neue Notiz, eine Datei oder das Web',
    layoutSingle: 'Einzeln',
    layoutRow: 'Nebeneinander',
    layoutColumn: 'Übereinander',
    closeTab: 'Tab schließen',
    movingTab: 'Wird verschoben: {{name}}',
    newNote: 'Neue Notiz',
    inWorkspace: 'In diesem Arbeitsbereich',
    recent: 'Zuletzt geöffnet',
    searching: 'Suche…',
    noMatch: 'Keine Datei passt.',
    noRecent: 'Dateien, die du öffnest, erscheinen hier.',
    resizePanes: 'Ziehen zum Ändern der Größe, Doppelklick zum Angleichen',
    notYet:
      'Bisher können nur Markdown-Dateien, Bilder, HTML-Seiten, PDFs, Word-, Excel- und CSV-Dateien, Videos, Audio, Textdateien und Code-Dateien (Python, JavaScript, TypeScript, JSON, Shell) angezeigt werden.',
    web: {
      openAddress: '{{address}} öffnen',
      searchGoogle: 'Bei Google nach „{{words}}“ suchen',
    },
    wikiLink: {
      back: 'Zurück zu {{name}}',
      forward: 'Weiter zu {{name}}',
      backNone: 'Zurück',
      forwardNone: 'Weiter',
    },
    readError: {
      notOpened: 'Diese Datei wurde in einer früheren Sitzung von außerhalb des Arbeitsbereichs geöffnet. Öffne sie erneut von deinem Computer aus.',
      notFound: 'Diese Datei konnte nicht gelesen werden.',
      tooLarge: 'Diese Datei ist zu groß zum Anzeigen.',
      notText: 'Diese Datei ist kein reiner Text.',
      outside: 'Diese Datei liegt außerhalb des Arbeitsbereichs.',
      noWorkspace: 'Kein Arbeitsbereich ist geöffnet.',
      notImage: 'Dieses Bild kann nicht angezeigt werden. Die Datei ist möglicherweise beschädigt.',
    },
    outside: {
      notice: 'Diese Datei liegt nicht im Arbeitsbereich. Änderungen werden in der Originaldatei gespeichert.',
      add: 'Zum Arbeitsbereich hinzufügen',
      adding: 'Wird kopiert…',
      addFailed: 'Die Datei konnte nicht in den Arbeitsbereich kopiert werden.',
      openFolder: 'Den Ordner der Datei als Arbeitsbereich öffnen',
      folderFailed: 'Dieser Ordner kann nicht als Arbeitsbereich geöffnet werden.',
      close: 'Schließen',
    },
  },
  agent: {
    resize: 'Ziehen zum Ändern der Größe',
  },
  wiki: {
    renameExists: 'Hier gibt es schon ein Kapitel mit diesem Namen.',
    renameInvalid: 'Ein Kapitelname darf kein „/“ enthalten.',
  },
  window: {
    minimize: 'Minimieren',
    maximize: 'Maximieren',
    restore: 'Wiederherstellen',
    close: 'Schließen',
    openInNewWindow: 'In neuem Fenster öffnen',
    closeUnsaved:
      'Eine Datei, die du bearbeitet hast, konnte nicht gespeichert werden, deshalb bleibt dieses Fenster offen. Kopiere deinen Text heraus oder schließe das Fenster erneut, um es trotzdem zu schließen.',
    changesNotSaved: 'Eine Änderung konnte nicht gespeichert werden. Sie bleibt in diesem Fenster, und Zemro versucht es erneut, sobald sich der Eintrag wieder ändert.',
    dismiss: 'Ausblenden',
  },
  spell: {
    menu: 'Rechtschreibung',
    ignore: 'Zum Wörterbuch hinzufügen',
    unignore: 'Aus dem Wörterbuch entfernen',
    offFile: 'Für diese Datei ausschalten',
    onFile: 'Für diese Datei einschalten',
  },
  restore: {
    pendingOne:
      'Deine Wiederherstellung ist gespeichert, aber die Seitendatei {{file}} ist in einem anderen Programm geöffnet und kann noch nicht aktualisiert werden. Zemro zeigt den wiederhergestellten Text und schließt ab, sobald die Datei frei ist.',
    pendingMany:
      'Deine Wiederherstellung ist gespeichert, aber {{count}} Seitendateien (etwa {{file}}) sind in einem anderen Programm geöffnet und können noch nicht aktualisiert werden. Zemro zeigt den wiederhergestellten Text und schließt ab, sobald die Dateien frei sind.',
  },
} satisfies LocaleTable;
