import type { LocaleTable } from '../types';

// English: the reference table. Every other language holds the same texts.
export const en = {
  app: {
    name: 'Zemro',
    loadFailedTitle: 'Zemro could not open your wiki',
    loadFailedBody:
      'Restart Zemro (on the web, reload the page). If this keeps happening, the details below help us find the cause.',
    loadFailedDetails: 'Details',
    openWebsite: 'Open the Zemro website',
    slogan: 'Your conversations, your wiki.',
    tagline: 'A local-first wiki that grows from your AI conversations and helps you remember it.',
    notBuiltYet: 'This screen is not built yet.',
  },
  nav: {
    home: 'Home',
    toc: 'Wiki',
    internalize: 'Internalize',
    ingest: 'Ingest',
    settings: 'Settings',
    language: 'Language',
    resizeSidebar: 'Resize sidebar',
    expandSidebar: 'Expand sidebar',
  },
  sidebar: {
    today: 'Today',
  },
  home: {
    title: 'Memory State',
    subtitle: "A living map of everything you've learned.",
    graphPlaceholder: 'No nodes yet. Ingest a conversation to get started.',
    legendInternalized: 'Internalized',
    legendFresh: 'New',
    legendSeen: 'Seen',
    legendLearning: 'Learning',
    dueReviews: 'Due for review',
    noDue: 'All caught up, nothing to review.',
    nodes: 'nodes',
    due: 'due',
    internalized: 'internalized',
    dragHint: 'Drag to explore · click to open',
    startReview: 'Start review',
    caughtUp: 'All caught up',
    assistant: {
      scopeConcepts: '{{count}} concept',
      scopeConcepts_other: '{{count}} concepts',
    },
  },
  toc: {
    trashPurgeIn_one: 'Auto-deletes in {{count}} day',
    trashPurgeIn_other: 'Auto-deletes in {{count}} days',
  },
  tour: {
    skip: 'Skip',
    start: 'Start',
    next: 'Next',
    done: 'Done',
    replay: 'Replay tour',
    replayRowLabel: 'Guided tour',
    replayRowDesc: "Walk through Zemro's main screens again.",
    welcomeTitle: 'Welcome to Zemro',
    actionHint: 'or do it yourself',
    steps: {
      welcome: 'Zemro turns your AI conversations into a wiki you keep and remember. Here is a quick look around.',
      messages: 'Saved pages wait in Messages until you approve them. Your first one is here. Open it.',
      messagesHave: 'Saved pages wait in Messages until you approve them.',
      review: 'Review it, then click Add to wiki to save it.',
      manual: 'No assistant connected? Copy the prompt, run it in any chatbot, and paste its reply here.',
      wiki: 'Your Wiki grows itself: what you save updates pages, creates new ones, and can even reorganize it.',
      home: 'Each glowing point is a page. Click its name to open it.',
      page: 'This page is yours to change. Click Edit to switch to edit mode.',
      signin: 'Sign in to back up and sync your Wiki across devices.',
    },
    do: {
      openMessage: 'Open it',
      addToWiki: 'Add to wiki',
      openPage: 'Open a page',
      startRound: 'Start',
    },
  },
  inbox: {
    unreadCount: '{{count}} unread in inbox',
  },
  quiz: {
    delete: 'Delete this question',
    deleteConfirmTitle: 'Delete this question?',
    deleteNote: 'This cannot be undone.',
  },
  settings: {
    licenses: 'Licenses',
  },
  account: {
    title: 'Account',
  },
  common: {
    cancel: 'Cancel',
    confirm: 'Confirm',
    close: 'Close',
    delete: 'Delete',
    deleting: 'Deleting…',
  },
} satisfies LocaleTable;
