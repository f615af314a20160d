// What a message is about: the record built from the route and the sources
// view's tabs, the entries the user switched off, and the record as it is
// sent (switched-off entries left out).
import type { MessageContext, ContextQuote } from '../prompt';

/** What the context reads of the sources view. */
export interface TabsView {
  tabs: readonly string[];
  openPath: string | null;
  web: Readonly<Record<string, { url: string; title: string } | undefined>>;
  mentions: readonly string[];
  excluded: readonly string[];
  included: readonly string[];
}

export interface ShownPage {
  id: string;
  title: string;
  shelved: boolean;
}

const isWeb = (key: string) => key.startsWith('web:');
const isOutside = (key: string) => key.startsWith('ext:');

/** The current context: on "/sources" the shown tab, on a page route its page, else none. */
export function currentContext(pathname: string, tabs: TabsView, page: ShownPage | null, quotes: readonly ContextQuote[]): MessageContext {
  const lists = { quotes: [...quotes] };
  if (pathname === '/sources' && tabs.openPath !== null) {
    const shown = tabs.openPath;
    const others = tabs.tabs.filter((t) => t !== shown && !isWeb(t) && !isOutside(t));
    const mentions = [...others, ...tabs.mentions.filter((m) => !tabs.tabs.includes(m))];
    if (isWeb(shown)) {
      const record = tabs.web[shown.slice(4)];
      return record ? { kind: 'web', key: shown, url: record.url, title: record.title, mentions, ...lists } : { kind: 'none', mentions, ...lists };
    }
    if (isOutside(shown)) return { kind: 'none', mentions, ...lists };
    return { kind: 'file', path: shown, mentions, ...lists };
  }
  if (pathname.startsWith('/node/') && page) {
    return { kind: 'page', id: page.id, title: page.title, ...(page.shelved ? { shelved: true } : {}), mentions: [...tabs.mentions], ...lists };
  }
  return { kind: 'none', mentions: [...tabs.mentions], ...lists };
}

/** The keys switched off: the excluded list, and every other open tab (not a web tab) not switched on. */
export function switchedOff(tabs: TabsView): Set<string> {
  const off = new Set(tabs.excluded);
  for (const tab of tabs.tabs) if (tab !== tabs.openPath && !isWeb(tab) && !tabs.included.includes(tab)) off.add(tab);
  return off;
}

/** The key under which the context's own subject is switched off. */
export function contextKey(context: MessageContext): string | null {
  switch (context.kind) {
    case 'file':
      return context.path;
    case 'page':
      return `page:${context.id}`;
    case 'web':
      return context.key ?? null;
    default:
      return null;
  }
}

/** The context as sent: a switched-off subject becomes "none", switched-off mentions are left out. */
export function contextToSend(context: MessageContext, off: ReadonlySet<string>): MessageContext {
  const mentions = (context.mentions ?? []).filter((m) => !off.has(m));
  const quotes = context.quotes ?? [];
  const key = contextKey(context);
  if (key !== null && off.has(key)) return { kind: 'none', mentions, quotes };
  return { ...context, mentions, quotes };
}
