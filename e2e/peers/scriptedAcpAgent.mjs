// An ACP agent built on the official SDK, playing what the DeepSeek agent does
// that no real program can be made to do offline: model and effort choices in
// option groups, key and balance errors on a prompt, a permission request
// without an allow-once option, and a request for a service the client lacks.
// The prompt's text picks the play.
import { Readable, Writable } from 'node:stream';

import { agent, methods, ndJsonStream, RequestError } from '@agentclientprotocol/sdk';

const config = {
  model: 'deepseek-v4-flash',
  reasoning_effort: 'high',
};

function configOptions() {
  return [
    {
      id: 'model',
      name: 'Model',
      type: 'select',
      currentValue: config.model,
      options: [
        { group: 'fast', name: 'Fast', options: [{ value: 'deepseek-v4-flash', name: 'deepseek-v4-flash' }, { value: 'deepseek-flash', name: 'deepseek-flash' }] },
        { group: 'strong', name: 'Strong', options: [{ value: 'deepseek-v4-pro', name: 'deepseek-v4-pro', description: 'pro' }] },
      ],
    },
    {
      id: 'reasoning_effort',
      name: 'Reasoning',
      type: 'select',
      currentValue: config.reasoning_effort,
      options: ['off', 'high', 'max'].map((value) => ({ value, name: value })),
    },
  ];
}

const say = (client, sessionId, text) =>
  client.notify(methods.client.session.update, {
    sessionId,
    update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text } },
  });

const app = agent({ name: 'scripted-deepseek' })
  .onRequest(methods.agent.initialize, () => ({ protocolVersion: 1, agentCapabilities: { loadSession: false } }))
  .onRequest(methods.agent.session.new, () => ({ sessionId: 'scripted-1', configOptions: configOptions() }))
  .onRequest(methods.agent.session.setConfigOption, ({ params }) => {
    config[params.configId] = params.value;
    return { configOptions: configOptions() };
  })
  .onRequest(methods.agent.session.prompt, async ({ params, client }) => {
    const text = params.prompt.map((block) => block.text ?? '').join('');
    if (text.includes('wrong key')) throw new RequestError(-32603, 'Authentication Fails, Your api key: ****abcd is invalid');
    if (text.includes('no balance')) throw new RequestError(-32603, 'Insufficient Balance');
    if (text.includes('settings')) {
      await say(client, params.sessionId, `${config.model} ${config.reasoning_effort}`);
    } else if (text.includes('permission')) {
      const call = { toolCallId: 'call-1', title: 'bash', kind: 'execute', status: 'pending', rawInput: { command: 'ls' } };
      await client.notify(methods.client.session.update, { sessionId: params.sessionId, update: { sessionUpdate: 'tool_call', ...call } });
      const answer = await client.request(methods.client.session.requestPermission, {
        sessionId: params.sessionId,
        toolCall: call,
        options: [{ optionId: 'allow-always', name: 'Always', kind: 'allow_always' }],
      });
      await say(client, params.sessionId, JSON.stringify(answer.outcome));
    } else if (text.includes('read a file')) {
      const refused = await client.request('fs/read_text_file', { sessionId: params.sessionId, path: '/etc/hostname' }).then(
        () => 'read',
        (error) => `refused ${error.code}`,
      );
      await say(client, params.sessionId, refused);
    }
    return { stopReason: 'end_turn' };
  });

const connection = app.connect(ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
await connection.closed;
