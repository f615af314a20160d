import type { LocaleTable } from '../types';

// German adds short labels for the compact navigation bar (`nav.*Short`).
export const de = {
  app: {
    name: 'Zemro',
    loadFailedTitle: 'Zemro konnte dein Wiki nicht öffnen',
    loadFailedBody:
      'Starte Zemro neu (im Web: Seite neu laden). Wenn das weiter passiert, helfen uns die Details unten, die Ursache zu finden.',
    loadFailedDetails: 'Details',
    openWebsite: 'Zemro-Website öffnen',
    slogan: 'Deine Gespräche, dein Wiki.',
    tagline: 'Ein lokales Wiki, das aus deinen KI-Gesprächen wächst und dir hilft, es zu behalten.',
    notBuiltYet: 'Diese Ansicht ist noch nicht fertig.',
  },
  nav: {
    home: 'Startseite',
    toc: 'Wiki',
    internalize: 'Verinnerlichen',
    ingest: 'Aufnehmen',
    settings: 'Einstellungen',
    language: 'Sprache',
    resizeSidebar: 'Seitenleiste anpassen',
    expandSidebar: 'Seitenleiste ausklappen',
    internalizeShort: 'Aneignen',
    settingsShort: 'Einst.',
  },
  sidebar: {
    today: 'Heute',
  },
  home: {
    title: 'Gedächtnisstand',
    subtitle: 'Eine lebendige Karte von allem, was du gelernt hast.',
    graphPlaceholder: 'Noch keine Knoten. Nimm ein Gespräch auf, um loszulegen.',
    legendInternalized: 'Verinnerlicht',
    legendFresh: 'Neu',
    legendSeen: 'Gesehen',
    legendLearning: 'Im Lernen',
    dueReviews: 'Fällige Wiederholungen',
    noDue: 'Alles erledigt, nichts zu wiederholen.',
    nodes: 'Knoten',
    due: 'fällig',
    internalized: 'verinnerlicht',
    dragHint: 'Ziehen zum Erkunden · Klicken zum Öffnen',
    startReview: 'Wiederholung starten',
    caughtUp: 'Alles erledigt',
    assistant: {
      scopeConcepts: '{{count}} Begriff',
      scopeConcepts_other: '{{count}} Begriffe',
    },
  },
  toc: {
    trashPurgeIn_one: 'Wird in {{count}} Tag automatisch gelöscht',
    trashPurgeIn_other: 'Wird in {{count}} Tagen automatisch gelöscht',
  },
  tour: {
    skip: 'Überspringen',
    start: 'Los geht’s',
    next: 'Weiter',
    done: 'Fertig',
    replay: 'Tour wiederholen',
    replayRowLabel: 'Geführte Tour',
    replayRowDesc: 'Die wichtigsten Ansichten von Zemro noch einmal durchgehen.',
    welcomeTitle: 'Willkommen bei Zemro',
    actionHint: 'oder mach es selbst',
    steps: {
      welcome: 'Zemro macht aus deinen KI-Gesprächen ein Wiki, das du behältst und dir merkst. Hier ein kurzer Rundgang.',
      messages: 'Gespeicherte Seiten warten in „Nachrichten“, bis du sie freigibst. Deine erste ist schon da. Öffne sie.',
      messagesHave: 'Gespeicherte Seiten warten in „Nachrichten“, bis du sie freigibst.',
      review: 'Sieh sie dir an und klicke dann auf „Zum Wiki hinzufügen“, um sie zu speichern.',
      manual:
        'Noch kein Assistent verbunden? Kopiere den Prompt, führe ihn in einem beliebigen Chatbot aus und füge die Antwort hier ein.',
      wiki: 'Dein Wiki wächst von selbst: Was du speicherst, aktualisiert Seiten, legt neue an und kann es sogar neu ordnen.',
      home: 'Jeder leuchtende Punkt ist eine Seite. Klicke auf ihren Namen, um sie zu öffnen.',
      page: 'Diese Seite gehört dir. Klicke auf „Bearbeiten“, um in den Bearbeitungsmodus zu wechseln.',
      signin: 'Melde dich an, um dein Wiki zu sichern und auf allen Geräten zu synchronisieren.',
    },
    do: {
      openMessage: 'Öffnen',
      addToWiki: 'Zum Wiki hinzufügen',
      openPage: 'Seite öffnen',
      startRound: 'Starten',
    },
  },
  inbox: {
    unreadCount: '{{count}} ungelesen im Posteingang',
  },
  quiz: {
    delete: 'Diese Frage löschen',
    deleteConfirmTitle: 'Diese Frage löschen?',
    deleteNote: 'Das kann nicht rückgängig gemacht werden.',
  },
  settings: {
    licenses: 'Lizenzen',
  },
  account: {
    title: 'Konto',
  },
  common: {
    cancel: 'Abbrechen',
    confirm: 'Bestätigen',
    close: 'Schließen',
    delete: 'Löschen',
    deleting: 'Wird gelöscht…',
  },
} satisfies LocaleTable;
