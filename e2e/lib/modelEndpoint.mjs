// A scripted model endpoint on loopback for the real agent programs: it speaks
// the Anthropic Messages API (streamed or not) and answers each request with
// the content blocks a script returns, recording every request it got.
import { createServer } from 'node:http';

let ids = 0;

function sse(res, events) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  for (const [event, data] of events) res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
  res.end();
}

function streamEvents(message) {
  const events = [['message_start', { type: 'message_start', message: { ...message, content: [], stop_reason: null } }]];
  message.content.forEach((block, index) => {
    if (block.type === 'tool_use') {
      events.push(['content_block_start', { type: 'content_block_start', index, content_block: { ...block, input: {} } }]);
      events.push(['content_block_delta', { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(block.input) } }]);
    } else {
      events.push(['content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } }]);
      events.push(['content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: block.text } }]);
    }
    events.push(['content_block_stop', { type: 'content_block_stop', index }]);
  });
  events.push(['message_delta', { type: 'message_delta', delta: { stop_reason: message.stop_reason, stop_sequence: null }, usage: { output_tokens: 1 } }]);
  events.push(['message_stop', { type: 'message_stop' }]);
  return events;
}

/** A text block. */
export const text = (value) => ({ type: 'text', text: value });
/** A tool call block. */
export const toolUse = (name, input = {}) => ({ type: 'tool_use', id: `toolu_${++ids}`, name, input });

/** The tool results of the last user message of a request. */
export function toolResults(request) {
  const last = request.messages?.at(-1);
  return Array.isArray(last?.content) ? last.content.filter((block) => block.type === 'tool_result') : [];
}

/**
 * Starts the endpoint; `script(request)` gives the content blocks of each
 * answer. Resolves to {url, requests, close()}.
 */
export function startModelEndpoint(script) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const path = req.url.split('?')[0];
      if (req.method !== 'POST' || !path.endsWith('/v1/messages')) {
        res.writeHead(path.endsWith('/count_tokens') ? 200 : 404, { 'content-type': 'application/json' });
        res.end(path.endsWith('/count_tokens') ? '{"input_tokens":1}' : '{}');
        return;
      }
      const request = JSON.parse(body);
      requests.push(request);
      const content = script(request);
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
      if (request.stream) sse(res, streamEvents(message));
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
