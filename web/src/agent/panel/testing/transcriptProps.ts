// The transcript's props for a test: the items, nothing busy, and callbacks to spy on.
import { vi } from 'vitest';

import type { TranscriptItem } from '../../adapters';
import type { TranscriptProps } from '../Transcript';

export const transcriptProps = (items: TranscriptItem[], over: Partial<TranscriptProps> = {}): TranscriptProps => ({
  items,
  busy: false,
  activity: null,
  turnStartedAt: null,
  provider: 'claude',
  workspace: '/home/u/ws',
  full: false,
  onAnswer: vi.fn(),
  onDismiss: vi.fn(),
  onNavigate: vi.fn(),
  ...over,
});
