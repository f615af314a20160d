// @vitest-environment jsdom
// The window's client and where the web API calls go, with and without a cloud.
import { afterEach, describe, expect, it } from 'vitest';

import { cloudConfig, forgetCloudClient, getCloudClient, platform, webApiUrl } from './client';

afterEach(() => {
  delete window.__ZEMRO_CLOUD__;
  delete window.__ZEMRO_IPC__;
  forgetCloudClient();
});

describe('cloud client', () => {
  it('is none without configuration', () => {
    expect(cloudConfig()).toBeNull();
    expect(getCloudClient()).toBeNull();
  });

  it('is one per window once configured', () => {
    window.__ZEMRO_CLOUD__ = { url: 'http://127.0.0.1:54321/', anonKey: 'anon' };
    const client = getCloudClient();
    expect(client).not.toBeNull();
    expect(getCloudClient()).toBe(client);
  });

  it.each([
    ['/api/mcp-connections', 'http://127.0.0.1:54321/api/mcp-connections'],
    ['api/feedback', 'http://127.0.0.1:54321/api/feedback'],
  ])('sends %s to the service origin', (path, want) => {
    window.__ZEMRO_CLOUD__ = { url: 'http://127.0.0.1:54321//', anonKey: 'anon' };
    expect(webApiUrl(path)).toBe(want);
  });

  it('names the platform by the host bridge', () => {
    expect(platform()).toBe('web');
    window.__ZEMRO_IPC__ = { invoke: async () => undefined as never, listen: async () => () => undefined };
    expect(platform()).toBe('desktop');
  });
});
