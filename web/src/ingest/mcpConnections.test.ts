import { afterEach, describe, expect, it, vi } from 'vitest';
import { disconnectMcpConnection, listMcpConnections } from './mcpConnections';

const ORIGIN = 'https://web.example';

afterEach(() => vi.unstubAllGlobals());

function reply(status: number, body: unknown) {
  const fetch = vi.fn().mockResolvedValue({ ok: status >= 200 && status < 300, status, json: async () => body });
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

describe('connected assistants', () => {
  it('lists with the bearer token, and without a header when there is none', async () => {
    const fetch = reply(200, { connections: [{ connected: true, clientName: 'Claude' }] });
    expect(await listMcpConnections('tok', ORIGIN)).toEqual([{ connected: true, clientName: 'Claude' }]);
    expect(fetch).toHaveBeenCalledWith(`${ORIGIN}/api/mcp-connections`, { headers: { authorization: 'Bearer tok' } });
    reply(200, { connections: 'nope' });
    expect(await listMcpConnections(null, ORIGIN)).toEqual([]);
  });

  it('names the failed call and its status', async () => {
    reply(401, {});
    await expect(listMcpConnections('tok', ORIGIN)).rejects.toThrow('mcp-connections 401');
    const fetch = reply(500, {});
    await expect(disconnectMcpConnection('Claude', 'tok', ORIGIN)).rejects.toThrow('mcp-connections disconnect 500');
    expect(fetch).toHaveBeenCalledWith(`${ORIGIN}/api/mcp-connections`, {
      method: 'DELETE',
      headers: { 'content-type': 'application/json', authorization: 'Bearer tok' },
      body: JSON.stringify({ clientName: 'Claude' }),
    });
  });
});
