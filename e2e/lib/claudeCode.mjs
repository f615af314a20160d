// Claude Code from e2e/peers, run once in print mode against a scripted model
// endpoint, with the tool servers it is given. Its home is a fresh folder and
// every traffic it would send elsewhere is switched off.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { ROOT } from './harness.mjs';

export const CLAUDE = join(ROOT, 'e2e', 'peers', 'node_modules', '.bin', 'claude');

/**
 * Runs `claude -p prompt` with the given MCP servers and allowed tools;
 * resolves to {code, lines} once it ends (the stream-JSON lines it wrote).
 */
export async function runClaude({ prompt, model, mcpServers, allowedTools = [], cwd, timeout = 120000 }) {
  const home = mkdtempSync(join(tmpdir(), 'zemro-claude-'));
  const args = ['-p', prompt, '--output-format', 'stream-json', '--verbose', '--mcp-config', JSON.stringify({ mcpServers })];
  if (allowedTools.length > 0) args.push('--allowedTools', allowedTools.join(','));
  const child = spawn(CLAUDE, args, {
    cwd: cwd ?? home,
    env: {
      PATH: process.env.PATH,
      HOME: home,
      ANTHROPIC_BASE_URL: model.url,
      ANTHROPIC_API_KEY: 'sk-ant-test',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      DISABLE_AUTOUPDATER: '1',
      // Every tool in the first request, rather than behind a search the script would have to play.
      ENABLE_TOOL_SEARCH: 'false',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => (out += chunk));
  child.stderr.resume();
  const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
  try {
    const code = await new Promise((resolve) => child.on('close', resolve));
    return { code, lines: out.split('\n').filter((line) => line.trim() !== '') };
  } finally {
    clearTimeout(timer);
    rmSync(home, { recursive: true, force: true });
  }
}
