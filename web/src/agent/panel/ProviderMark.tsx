// One small mark per agent program, drawn in its own colour (Codex and
// OpenCode in the text colour). Shapes are our own simple glyphs.
import type { ReactElement } from 'react';

import type { ProviderId } from '../adapters';

export const PROVIDER_NAMES: Record<ProviderId, string> = {
  claude: 'Claude Code',
  codex: 'Codex',
  deepseek: 'DeepSeek Harness',
  opencode: 'OpenCode',
};

const SHAPES: Record<ProviderId, ReactElement> = {
  // A six-armed burst.
  claude: (
    <g fill="#D97757">
      {[0, 30, 60, 90, 120, 150].map((angle) => (
        <rect key={angle} x="7" y="1" width="2" height="14" rx="1" transform={`rotate(${angle} 8 8)`} />
      ))}
    </g>
  ),
  // Two interlocking rings.
  codex: (
    <g fill="none" stroke="currentColor" strokeWidth="1.6">
      <circle cx="6" cy="8" r="4.2" />
      <circle cx="10" cy="8" r="4.2" />
    </g>
  ),
  // A leaping wave.
  deepseek: <path fill="#4D6BFE" d="M1 9.5c2.5 2.8 6.5 3.6 9.6 1.4 1.4-1 2.2-2.3 2.6-3.6.7.4 1.3.2 1.8-.4-.8-.1-1.2-.6-1.5-1.3C13 3.3 10.7 2 8.5 2.4c1.7 1 2.3 2.9 1.6 4.6-.9 2.2-4.2 3.6-9.1 2.5z" />,
  // An open square bracket pair.
  opencode: <path fill="none" stroke="currentColor" strokeWidth="1.8" d="M5.5 2.5h-3v11h3M10.5 2.5h3v11h-3" />,
};

/** The agent's mark, `size` px square (16 by default). */
export function ProviderMark({ provider, size = 16 }: { provider: ProviderId; size?: number }) {
  return (
    <svg className="za-mark" data-provider-mark={provider} width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      {SHAPES[provider]}
    </svg>
  );
}
