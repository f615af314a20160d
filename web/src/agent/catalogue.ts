// The tools the server offers, as the server core sees them: a listing for
// `tools/list` and a call by name, answered by the tool table in tools/.
import { createToolCatalogue } from './tools';

/** What a `tools/call` runs with, besides its arguments. */
export interface ToolContext {
  /** "claude", "chatgpt" or "assistant": the kind of client, from its `initialize`. */
  source: ClientSource;
  conn: number;
  panel: boolean;
  /** Only when the connection named a window. */
  window?: string;
}

export type ClientSource = 'claude' | 'chatgpt' | 'assistant';

export interface ToolResult {
  content: Array<{ type: 'text'; text: string } | { type: 'image'; data: string; mimeType: string }>;
  structuredContent?: Record<string, unknown>;
  isError?: true;
}

export interface ToolListing {
  name: string;
  title: string;
  description: string;
  inputSchema: Record<string, unknown>;
  annotations: Record<string, boolean>;
}

export interface ToolCatalogue {
  /** Every tool, in table order. */
  list(): ToolListing[];
  /** The tool's result; undefined when no tool has that name. May throw. */
  call(name: string, args: unknown, context: ToolContext): Promise<ToolResult | undefined>;
  /** A tool's description as the agents read it; undefined for an unknown name. */
  description(name: string): string | undefined;
}

let current: ToolCatalogue | null = null;

/** The catalogue the tool server answers from. */
export function toolCatalogue(): ToolCatalogue {
  current ??= createToolCatalogue();
  return current;
}
