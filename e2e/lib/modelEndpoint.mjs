// A scripted model endpoint on loopback for the real agent programs: it speaks
// the Anthropic Messages API (streamed or not), OpenAI's Responses API and Chat
// Completions (streamed), and answers each request with the blocks a script
// returns (text, whole or in pieces, a named tool call, a shell command),
// recording every request.
import { createServer } from 'node:http';

let ids = 0;

/** Writes the events; one with a pause after it waits that many milliseconds before the next. */
async function sse(res, events) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  for (const [event, data, pause] of events) {
    res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
    if (pause) await new Promise((resolve) => setTimeout(resolve, pause));
  }
  res.end();
}

/** A text block's streamed pieces: the whole text at once, or pieces of at most `delta` characters (sent `pause` ms apart). */
function textDeltas(block) {
  if (!block.delta || block.text.length <= block.delta) return [block.text];
  const pieces = [];
  for (let at = 0; at < block.text.length; at += block.delta) pieces.push(block.text.slice(at, at + block.delta));
  return pieces;
}

/** The block as the API sends it, without what only steers the streaming. */
const sent = ({ delta: _delta, pause: _pause, ...block }) => block;

function streamEvents(message, blocks) {
  const events = [['message_start', { type: 'message_start', message: { ...message, content: [], stop_reason: null } }]];
  message.content.forEach((block, index) => {
    if (block.type === 'tool_use') {
      events.push(['content_block_start', { type: 'content_block_start', index, content_block: { ...block, input: {} } }]);
      events.push(['content_block_delta', { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(block.input) } }]);
    } else {
      events.push(['content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } }]);
      for (const text of textDeltas(blocks[index])) {
        events.push(['content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text } }, blocks[index].pause]);
      }
    }
    events.push(['content_block_stop', { type: 'content_block_stop', index }]);
  });
  events.push(['message_delta', { type: 'message_delta', delta: { stop_reason: message.stop_reason, stop_sequence: null }, usage: { output_tokens: 1 } }]);
  events.push(['message_stop', { type: 'message_stop' }]);
  return events;
}

/** A shell command, called through whatever shell tool the agent offers. */
export const shell = (command) => ({ type: 'shell', command, id: `call_${++ids}` });

/**
 * A text block; `delta` streams it in pieces of at most that many characters,
 * on the Anthropic wire `pause` ms apart, as a model writes.
 */
export const text = (value, { delta, pause } = {}) => ({ type: 'text', text: value, ...(delta ? { delta } : {}), ...(pause ? { pause } : {}) });
/** A tool call block; `namespace` for a tool of a Responses namespace (Codex lists each MCP server as one). */
export const toolUse = (name, input = {}, namespace) => ({ type: 'tool_use', id: `toolu_${++ids}`, name, input, ...(namespace ? { namespace } : {}) });

/**
 * The tool results that end a request (Anthropic: of its last user message;
 * Responses: the function call outputs after the last user message; Chat: the
 * tool messages at its end).
 */
export function toolResults(request) {
  if (Array.isArray(request.input)) {
    const lastUser = request.input.findLastIndex((item) => item.role === 'user');
    return request.input.slice(lastUser + 1).filter((item) => /_call_output$/.test(item.type ?? ''));
  }
  const last = request.messages?.at(-1);
  if (last?.role === 'tool') {
    const start = request.messages.findLastIndex((m) => m.role !== 'tool') + 1;
    return request.messages.slice(start);
  }
  return Array.isArray(last?.content) ? last.content.filter((block) => block.type === 'tool_result') : [];
}

/** The texts of the user's messages in a request, in any of the three wires. */
export function userTexts(request) {
  const items = request.input ?? request.messages ?? [];
  return items
    .filter((m) => m.role === 'user')
    .map((m) => (typeof m.content === 'string' ? m.content : (m.content ?? []).map((c) => c.text ?? '').join('')));
}

// The name and arguments a shell block gets among the tools a request offers.
function shellCall(block, tools, wire) {
  const names = (tools ?? []).map((t) => t.name ?? t.function?.name);
  if (wire === 'anthropic') return { name: 'Bash', input: { command: block.command, description: 'Run a command' } };
  if (names.includes('exec_command')) return { name: 'exec_command', input: { cmd: block.command } };
  if (names.includes('shell_command')) return { name: 'shell_command', input: { command: block.command } };
  if (names.includes('shell')) return { name: 'shell', input: { command: ['bash', '-lc', block.command] } };
  return { name: 'bash', input: { command: block.command, description: 'Run a command' } };
}

function asToolCalls(content, tools, wire) {
  return content.map((block) => {
    if (block.type !== 'shell') return block;
    const { name, input } = shellCall(block, tools, wire);
    return { type: 'tool_use', id: block.id, name, input };
  });
}

function responsesEvents(content, model) {
  const id = `resp_${++ids}`;
  const events = [['response.created', { type: 'response.created', response: { id, model, status: 'in_progress', output: [] } }]];
  content.forEach((block, index) => {
    let item;
    if (block.type === 'tool_use') {
      item = { type: 'function_call', id: `fc_${++ids}`, call_id: block.id, name: block.name, arguments: JSON.stringify(block.input), status: 'completed' };
      if (block.namespace) item.namespace = block.namespace;
      events.push(['response.output_item.added', { type: 'response.output_item.added', output_index: index, item: { ...item, arguments: '' } }]);
    } else {
      item = { type: 'message', id: `msg_${++ids}`, role: 'assistant', status: 'completed', content: [{ type: 'output_text', text: block.text, annotations: [] }] };
      events.push(['response.output_item.added', { type: 'response.output_item.added', output_index: index, item: { ...item, content: [], status: 'in_progress' } }]);
      for (const delta of textDeltas(block)) {
        events.push(['response.output_text.delta', { type: 'response.output_text.delta', item_id: item.id, output_index: index, content_index: 0, delta }]);
      }
    }
    events.push(['response.output_item.done', { type: 'response.output_item.done', output_index: index, item }]);
  });
  const usage = { input_tokens: 1, input_tokens_details: { cached_tokens: 0 }, output_tokens: 1, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 2 };
  events.push(['response.completed', { type: 'response.completed', response: { id, model, status: 'completed', output: [], usage } }]);
  return events;
}

function chatChunks(content, model) {
  const id = `chatcmpl_${++ids}`;
  const chunk = (delta, finish = null) => ({ id, object: 'chat.completion.chunk', created: 1, model, choices: [{ index: 0, delta, finish_reason: finish }] });
  const chunks = [chunk({ role: 'assistant', content: '' })];
  let calls = 0;
  for (const block of content) {
    if (block.type === 'tool_use') {
      chunks.push(chunk({ tool_calls: [{ index: calls++, id: block.id, type: 'function', function: { name: block.name, arguments: JSON.stringify(block.input) } }] }));
    } else {
      for (const content of textDeltas(block)) chunks.push(chunk({ content }));
    }
  }
  chunks.push(chunk({}, calls > 0 ? 'tool_calls' : 'stop'));
  chunks.push({ ...chunk({}), choices: [], usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } });
  return chunks;
}

/**
 * Starts the endpoint; `script(request, wire)` gives the blocks of each answer,
 * `wire` being "anthropic", "responses" or "chat". Resolves to {url (the base
 * without "/v1"), requests, close()}.
 */
export function startModelEndpoint(script) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const path = req.url.split('?')[0];
      if (req.method === 'POST' && (path.endsWith('/responses') || path.endsWith('/chat/completions'))) {
        const request = JSON.parse(body);
        requests.push(request);
        const wire = path.endsWith('/responses') ? 'responses' : 'chat';
        const content = asToolCalls(script(request, wire), request.tools, wire);
        res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
        if (wire === 'responses') {
          for (const [event, data] of responsesEvents(content, request.model)) res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
        } else {
          for (const data of chatChunks(content, request.model)) res.write(`data: ${JSON.stringify(data)}\n\n`);
          res.write('data: [DONE]\n\n');
        }
        res.end();
        return;
      }
      if (req.method === 'GET' && path.endsWith('/models')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: [{ id: 'scripted', object: 'model', created: 1, owned_by: 'test' }] }));
        return;
      }
      if (req.method !== 'POST' || !path.endsWith('/v1/messages')) {
        res.writeHead(path.endsWith('/count_tokens') ? 200 : 404, { 'content-type': 'application/json' });
        res.end(path.endsWith('/count_tokens') ? '{"input_tokens":1}' : '{}');
        return;
      }
      const request = JSON.parse(body);
      requests.push(request);
      const blocks = asToolCalls(script(request, 'anthropic'), request.tools, 'anthropic');
      const content = blocks.map(sent);
      const message = {
        id: `msg_${++ids}`,
        type: 'message',
        role: 'assistant',
        model: request.model,
        content,
        stop_reason: content.some((block) => block.type === 'tool_use') ? 'tool_use' : 'end_turn',
        stop_sequence: null,
        usage: { input_tokens: 1, output_tokens: 1 },
      };
      if (request.stream) void sse(res, streamEvents(message, blocks));
      else {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(message));
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
