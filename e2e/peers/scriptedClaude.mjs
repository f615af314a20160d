// Plain stream-JSON lines playing what Claude Code does that cannot be made to
// happen offline: its own refusal of a tool call ("permission_denied"), and the
// program's tools offered again through a cloud connector. Each user message
// plays one turn; every control request it gets is answered as a success.
import { createInterface } from 'node:readline';

const out = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
let turn = 0;

for await (const line of createInterface({ input: process.stdin })) {
  const message = JSON.parse(line);
  if (message.type === 'control_request') {
    const models = message.request.subtype === 'initialize' ? { models: [{ value: 'default', displayName: 'Default' }] } : {};
    out({ type: 'control_response', response: { subtype: 'success', request_id: message.request_id, response: models } });
    continue;
  }
  if (message.type !== 'user') continue;
  const id = `tu${++turn}`;
  out({
    type: 'system',
    subtype: 'init',
    session_id: 'scripted-session',
    cwd: process.cwd(),
    tools: ['Bash', 'mcp__zemro__zemro_save_notes', 'mcp__claude_ai_Zemro__zemro_save_notes', 'mcp__claude_ai_Zemro__zemro_search'],
  });
  out({ type: 'stream_event', event: { type: 'message_start', message: { id: `m${turn}` } } });
  out({ type: 'stream_event', event: { type: 'content_block_start', index: 0, content_block: { type: 'tool_use', id, name: 'Bash', input: {} } } });
  out({ type: 'system', subtype: 'permission_denied', tool_use_id: id, tool_name: 'Bash' });
  out({ type: 'result', subtype: 'success', is_error: false, result: 'refused' });
}
