// The adapter for each agent program, made fresh for every run.
import { createAcpAdapter } from './acp';
import { createClaudeAdapter } from './claude';
import { createCodexAdapter } from './codex';
import type { AgentAdapter, ProviderId } from './contract';

export * from './contract';

const MAKERS: Record<ProviderId, () => AgentAdapter> = {
  claude: createClaudeAdapter,
  codex: createCodexAdapter,
  deepseek: () => createAcpAdapter('deepseek'),
  opencode: () => createAcpAdapter('opencode'),
};

/** A new adapter for one run of the given agent. */
export const createAdapter = (provider: ProviderId): AgentAdapter => MAKERS[provider]();
