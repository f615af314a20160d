// Test fixtures for the adapters: a conversation with overrides, options with
// overrides, recorded transcripts, and a loop that feeds messages to `reduce`
// the way the agent store does, gathering what it writes and reports.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import type { AdapterEvent, AdapterOptions, AgentAdapter, Conversation } from '../contract';

export const conversation = (overrides: Partial<Conversation> = {}): Conversation => ({
  items: [],
  busy: true,
  sessionId: null,
  messageId: null,
  cwd: null,
  activity: { phase: 'starting', detail: '' },
  ...overrides,
});

export const adapterOptions = (overrides: Partial<AdapterOptions> = {}): AdapterOptions => ({
  model: 'default',
  effort: null,
  mode: 'ask',
  systemPrompt: 'Be brief.',
  cwd: '/work/space',
  ...overrides,
});

/** The messages of a recorded transcript in this folder, one JSON object a line. */
export function recorded(name: string): unknown[] {
  return readFileSync(join(import.meta.dirname, name), 'utf8')
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => JSON.parse(l) as unknown);
}

export interface Fed {
  state: Conversation;
  written: Record<string, unknown>[];
  events: AdapterEvent[];
}

/** Feeds every message in order, at times 1000, 1001, …; written lines come back parsed. */
export function feed(
  adapter: AgentAdapter,
  messages: unknown[],
  options: AdapterOptions = adapterOptions(),
  state: Conversation = conversation(),
): Fed {
  const fed: Fed = { state, written: [], events: [] };
  messages.forEach((message, at) => {
    const out = adapter.reduce(fed.state, message, options, 1000 + at);
    fed.state = out.state;
    fed.written.push(...out.write.map((l) => JSON.parse(l) as Record<string, unknown>));
    fed.events.push(...out.events);
  });
  return fed;
}

/** The parsed lines of an adapter member. */
export const parsed = (lines: string[]): Record<string, unknown>[] => lines.map((l) => JSON.parse(l) as Record<string, unknown>);
