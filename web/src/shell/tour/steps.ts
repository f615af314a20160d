// The guided tour's steps. The desktop program's steps come through the desktop
// bridge and replace the web steps.

export type TourEvent = 'reviewing' | 'committed' | 'openedNode' | 'startedRound' | 'pasted' | 'copied';
export type TourAction = 'openMessage' | 'addToWiki' | 'startRound' | 'openPage';

export interface TourStep {
  id: string;
  /** Path the step shows, if any. */
  route?: string;
  /**
   * The `data-tour` value of the element to spotlight; several joined by "|" are tried in order, the first
   * one on screen taken (the first message row, else the Messages tab).
   */
  anchor?: string;
  /** Key under `tour.steps.`. */
  i18nKey: string;
  /** Full text key replacing the default. */
  textKey?: string;
  /** Text of the "messages" step when the starter message is not available. */
  textKeyHave?: string;
  advanceOn?: TourEvent;
  placement: 'anchor' | 'center';
  ingestTab?: 'messages' | 'manual';
  action?: TourAction;
  /** Clicks reach the page around the spotlight. */
  passthrough?: boolean;
  /** Where "Done" on the last step leaves the user, as its card tells them; else they stay where they are. */
  doneRoute?: string;
}

export const desktopTourSteps: readonly TourStep[] = Object.freeze([
  { id: 'welcome', route: '/sources', i18nKey: 'welcome', textKey: 'desktop.tour.welcome', placement: 'center' },
  {
    id: 'sources',
    route: '/sources',
    anchor: 'workspaceSetup',
    i18nKey: 'sources',
    textKey: 'desktop.tour.sources',
    placement: 'anchor',
  },
  { id: 'conversation', route: '/sources', i18nKey: 'conversation', textKey: 'desktop.tour.conversation', placement: 'center' },
  {
    id: 'messages',
    route: '/ingest',
    ingestTab: 'messages',
    anchor: 'messageRow|messages',
    i18nKey: 'messages',
    textKey: 'desktop.tour.messages',
    textKeyHave: 'desktop.tour.messagesHave',
    advanceOn: 'reviewing',
    action: 'openMessage',
    placement: 'anchor',
  },
  {
    id: 'review',
    route: '/ingest',
    anchor: 'review',
    i18nKey: 'review',
    textKey: 'desktop.tour.review',
    advanceOn: 'committed',
    action: 'addToWiki',
    placement: 'anchor',
  },
  { id: 'wiki', route: '/toc', anchor: 'wiki', i18nKey: 'wiki', textKey: 'desktop.tour.wiki', placement: 'anchor' },
  {
    id: 'home',
    route: '/',
    anchor: 'globe',
    i18nKey: 'home',
    textKey: 'desktop.tour.home',
    advanceOn: 'openedNode',
    action: 'openPage',
    placement: 'anchor',
    passthrough: true,
  },
  { id: 'page', anchor: 'edit', i18nKey: 'page', textKey: 'desktop.tour.page', placement: 'anchor' },
  {
    id: 'internalize',
    route: '/internalize',
    anchor: 'todayRound',
    i18nKey: 'internalize',
    textKey: 'desktop.tour.internalize',
    advanceOn: 'startedRound',
    action: 'startRound',
    placement: 'anchor',
  },
  { id: 'round', anchor: 'roundQuiz', i18nKey: 'round', textKey: 'desktop.tour.round', placement: 'anchor' },
  // The card ends with "Return to Sources and choose a folder to start".
  { id: 'signin', route: '/account', i18nKey: 'signin', textKey: 'desktop.tour.signin', placement: 'center', doneRoute: '/sources' },
]);

export const webTourSteps: readonly TourStep[] = Object.freeze([
  { id: 'welcome', route: '/', i18nKey: 'welcome', placement: 'center' },
  {
    id: 'messages',
    route: '/ingest',
    ingestTab: 'messages',
    anchor: 'messageRow|messages',
    i18nKey: 'messages',
    textKeyHave: 'tour.steps.messagesHave',
    advanceOn: 'reviewing',
    action: 'openMessage',
    placement: 'anchor',
  },
  {
    id: 'review',
    route: '/ingest',
    anchor: 'review',
    i18nKey: 'review',
    advanceOn: 'committed',
    action: 'addToWiki',
    placement: 'anchor',
  },
  { id: 'manual', route: '/ingest', ingestTab: 'manual', anchor: 'manual', i18nKey: 'manual', placement: 'anchor' },
  { id: 'wiki', route: '/toc', anchor: 'wiki', i18nKey: 'wiki', placement: 'anchor' },
  {
    id: 'home',
    route: '/',
    anchor: 'globe',
    i18nKey: 'home',
    advanceOn: 'openedNode',
    action: 'openPage',
    placement: 'anchor',
    passthrough: true,
  },
  { id: 'page', anchor: 'edit', i18nKey: 'page', placement: 'anchor' },
  { id: 'signin', route: '/account', i18nKey: 'signin', placement: 'center' },
]);

/** The text key a step shows; without a cloud service the sign-in step says what can be done instead. */
export function stepTextKey(step: TourStep, cloudConfigured = true): string {
  const key = step.textKey ?? `tour.steps.${step.i18nKey}`;
  return step.id === 'signin' && !cloudConfigured ? `${key}NoCloud` : key;
}

/** The step as shown: the "messages" step without its action when the starter message is gone. */
export function effectiveStep(step: TourStep, starterAvailable: boolean): TourStep {
  if (step.id !== 'messages' || starterAvailable) return step;
  const { advanceOn: _advance, action: _action, ...rest } = step;
  return { ...rest, i18nKey: 'messagesHave', textKey: step.textKeyHave };
}
