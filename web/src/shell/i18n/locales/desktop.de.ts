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
  },
  shell: {
    nav: 'App',
    sources: 'Quellen',
  },
  sources: {
    rename: 'Umbenennen',
    reveal: 'Im Explorer anzeigen',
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
