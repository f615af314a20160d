// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { i18n } from '../shell/i18n';
import LicensesPage from './LicensesPage';
import { LICENSES_FILE, readLicensesFile } from './licenses';

const FILE = {
  direct: [{ name: 'react', license: 'MIT', copyright: ['Copyright (c) Meta Platforms, Inc. and affiliates.'] }],
  others: [{ name: 'scheduler', license: 'MIT', copyright: [] }],
  texts: [{ license: 'MIT', text: 'Permission is hereby granted' }],
};

beforeEach(async () => {
  await i18n.changeLanguage('en');
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function serve(answer: () => Promise<Response>) {
  const fetcher = vi.fn(answer);
  vi.stubGlobal('fetch', fetcher);
  render(
    <MemoryRouter>
      <LicensesPage />
    </MemoryRouter>,
  );
  return fetcher;
}

describe('the licences page', () => {
  it('lists the direct entries, then the others and the texts folded', async () => {
    const fetcher = serve(async () => new Response(JSON.stringify(FILE)));
    expect(await screen.findByText('react')).toBeTruthy();
    expect(fetcher).toHaveBeenCalledWith(LICENSES_FILE);
    expect(screen.getByText('Copyright (c) Meta Platforms, Inc. and affiliates.')).toBeTruthy();
    expect(screen.getByText('And 1 more library they use')).toBeTruthy();
    expect(screen.getByText('License texts')).toBeTruthy();
    expect(document.querySelector('[data-licenses-others] [data-license="scheduler"]')).toBeTruthy();
  });

  it.each([
    ['a failed load', async () => new Response('nope', { status: 404 })],
    ['a network failure', async () => Promise.reject(new TypeError('offline'))],
    ['a file of another shape', async () => new Response(JSON.stringify({ direct: 'x' }))],
  ])('shows only the title and note after %s', async (_name, answer) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fetcher = serve(answer);
    await vi.waitFor(() => expect(fetcher).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByRole('heading', { name: 'Third-party licenses' })).toBeTruthy();
    expect(document.querySelector('[data-licenses-direct]')).toBeNull();
  });

  it('has no others section when there are none', async () => {
    serve(async () => new Response(JSON.stringify({ ...FILE, others: [] })));
    expect(await screen.findByText('react')).toBeTruthy();
    expect(document.querySelector('[data-licenses-others]')).toBeNull();
  });

  it('keeps only well-formed entries and texts', () => {
    expect(readLicensesFile({ direct: [{ name: 1 }, { name: 'a' }], others: [], texts: [{ license: 'MIT' }] })).toEqual({
      direct: [{ name: 'a', license: '', copyright: [] }],
      others: [],
      texts: [],
    });
  });
});
