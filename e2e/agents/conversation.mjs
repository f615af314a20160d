// The stand-in agent's conversation mode, for runs started with stream JSON:
// every input line is recorded to FAKE_AGENT_DUMP/<name>-<id>.input.jsonl;
// control requests are answered as successes (the initialize request with one
// model); each user message plays the next turn of the plan's `conversation`.
// A turn is a list of steps: an object to print as one line, {latin1: text}
// to print the text's characters as single bytes (bytes that are no UTF-8), {sleep: ms},
// {waitFor: type} to wait for the next input line of that type, or
// {waitForFile: name} to wait until the test puts that file into the folder.
import { appendFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export async function runConversation(name, id, turns) {
  const record = process.env.FAKE_AGENT_DUMP ? join(process.env.FAKE_AGENT_DUMP, `${name}-${id}.input.jsonl`) : null;
  const out = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
  const waiting = [];
  let turn = 0;
  let playing = Promise.resolve();

  const play = async (steps) => {
    for (const step of steps) {
      if (typeof step.sleep === 'number') await new Promise((r) => setTimeout(r, step.sleep));
      else if (typeof step.latin1 === 'string') process.stdout.write(Buffer.from(step.latin1, 'latin1'));
      else if (typeof step.waitForFile === 'string') while (!existsSync(step.waitForFile)) await new Promise((r) => setTimeout(r, 50));
      else if (typeof step.waitFor === 'string') await new Promise((resolve) => waiting.push({ type: step.waitFor, resolve }));
      else out(step);
    }
  };

  for await (const line of createInterface({ input: process.stdin })) {
    if (record) appendFileSync(record, `${line}\n`);
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      continue;
    }
    const waiter = waiting.findIndex((w) => w.type === message.type);
    if (waiter >= 0) {
      waiting.splice(waiter, 1)[0].resolve(message);
      continue;
    }
    if (message.type === 'control_request') {
      const initialize = message.request?.subtype === 'initialize';
      const response = initialize ? { models: [{ value: 'default', displayName: 'Default (recommended)', description: 'The default model' }] } : {};
      out({ type: 'control_response', response: { subtype: 'success', request_id: message.request_id, response } });
    } else if (message.type === 'user') {
      const steps = turns[turn++] ?? [{ type: 'result', subtype: 'success', is_error: false, result: '' }];
      playing = playing.then(() => play(steps));
    }
  }
}
