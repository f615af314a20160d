import { describe, expect, it, vi } from 'vitest';

import { canSendFeedback, sendFeedback } from './feedback';

function recorder(status = 200) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fetcher = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    calls.push({ url: String(url), init: init ?? {} });
    return new Response('{"ok":true}', { status });
  }) as unknown as typeof fetch;
  return { calls, fetcher };
}

describe('feedback', () => {
  it.each([
    ['', false],
    ['   \n\t ', false],
    [' a ', true],
  ])('can be sent with %j: %s', (message, can) => {
    expect(canSendFeedback(message)).toBe(can);
  });

  it('posts the trimmed message and email with the hidden field as it came, and the bearer when signed in', async () => {
    const { calls, fetcher } = recorder();
    await sendFeedback({ message: '  It broke.\n', email: ' me@example.com ', website: '' }, 'tok', fetcher);
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toMatch(/\/api\/feedback$/);
    expect(calls[0].init.method).toBe('POST');
    expect(calls[0].init.headers).toEqual({ 'content-type': 'application/json', authorization: 'Bearer tok' });
    expect(JSON.parse(String(calls[0].init.body))).toEqual({ message: 'It broke.', email: 'me@example.com', website: '' });
  });

  it('sends no authorization when signed out, and fails on a refusal', async () => {
    const { calls, fetcher } = recorder(400);
    await expect(sendFeedback({ message: 'x', email: '', website: 'bot' }, null, fetcher)).rejects.toThrow('feedback 400');
    expect(calls[0].init.headers).toEqual({ 'content-type': 'application/json' });
  });
});
