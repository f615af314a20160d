// How a provider is shown: its status word, its name's text key, and the install
// guide on the product web site. Pure functions over the host's statuses.
import { webSiteUrl } from '../../shell/widgets/webSite';
import type { ProviderId } from '../adapters';
import type { ProviderStatus } from '../agentStore';

export type StatusWord = 'ready' | 'signedOut' | 'notInstalled' | 'oldNode' | 'noNode';

/** The status word of a provider, or null while the host has reported none for it. */
export function statusWord(providers: readonly ProviderStatus[] | null, id: ProviderId): StatusWord | null {
  const status = providers?.find((p) => p.id === id);
  if (!status) return null;
  if (status.noNode === true) return 'noNode';
  if (status.oldNode === true) return 'oldNode';
  if (status.installed) return status.signedIn === false ? 'signedOut' : 'ready';
  return 'notInstalled';
}

/** Text keys of the status words and provider names. */
export const statusWordKey = (word: StatusWord): string => `desktop.agent.status.${word}`;
export const providerNameKey = (id: ProviderId): string => `desktop.agent.providers.${id}`;

const GUIDE_FRAGMENTS: Record<ProviderId, string> = {
  codex: 'codex',
  claude: 'claude-code',
  deepseek: 'deepseek-harness',
  opencode: 'opencode',
};

/** The install guide's address for a provider in the interface language. */
export function installGuideUrl(id: ProviderId, language: string, origin?: string): string {
  return `${webSiteUrl('/docs/install-agent/', language, origin)}#${GUIDE_FRAGMENTS[id]}`;
}

/** The key problem of a provider's status, if any. */
export function keyProblemOf(providers: readonly ProviderStatus[] | null, id: ProviderId): 'invalid' | 'noBalance' | null {
  const problem = providers?.find((p) => p.id === id)?.keyProblem;
  return problem === 'invalid' || problem === 'noBalance' ? problem : null;
}
