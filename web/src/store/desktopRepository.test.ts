import { afterAll, vi } from 'vitest';
import { describeRepositoryContract } from './testing/repositoryContract';
import { disposeTemplate, openTestVault } from './testing/nodeVault';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

describeRepositoryContract('desktop (zemro.db and page files)', async () => {
  const vault = await openTestVault();
  return { repository: vault.repository(), dispose: () => vault.dispose() };
});
