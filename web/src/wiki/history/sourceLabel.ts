// The chat site a version's text came from, as the history list names it.
const SITES: Record<string, string> = { chatgpt: 'ChatGPT', claude: 'Claude', gemini: 'Gemini', assistant: 'Assistant' };

/** "ChatGPT", "Claude", "Gemini" or "Assistant"; undefined for any other source. */
export function chatSiteLabel(source: string | null | undefined): string | undefined {
  return typeof source === 'string' && Object.hasOwn(SITES, source) ? SITES[source] : undefined;
}
