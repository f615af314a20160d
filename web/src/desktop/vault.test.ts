import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  cachedVaultStatus,
  createWorkspace,
  joinVaultPath,
  openPickedWorkspace,
  openWorkspace,
  pickWorkspaceFolder,
  relocateVault,
  resetCachedVaultStatus,
  showVaultFolder,
  workspaceProblem,
} from './vault';

const status = {
  folder: '/v',
  wikiRoot: '/v/Wiki',
  sourcesRoot: '/v/Sources',
  workspace: 'Notes',
  workspacePath: '/v/Sources/Notes',
};

// The host's answer per command: a value, or { error } to reject with.
let answers: Record<string, unknown>;
let calls: [string, unknown][];

beforeEach(() => {
  answers = {};
  calls = [];
  resetCachedVaultStatus();
  vi.stubGlobal('window', {
    __ZEMRO_IPC__: {
      invoke: (name: string, args: unknown) => {
        calls.push([name, args]);
        const answer = answers[name];
        if (answer && typeof answer === 'object' && 'error' in answer) {
          return Promise.reject((answer as { error: unknown }).error);
        }
        return Promise.resolve(answer);
      },
      listen: () => Promise.resolve(() => {}),
    },
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('vault command wrappers', () => {
  it('maps errors to the codes the interface has texts for', async () => {
    const cases: [unknown, string][] = [
      ['unknown', 'unknown'],
      ['wiki', 'wiki'],
      ['notPicked', 'notPicked'],
      ['Permission denied', 'missing'],
      [new Error('x'), 'missing'],
    ];
    for (const [error, code] of cases) {
      expect(workspaceProblem(error)).toBe(code);
      answers.open_workspace = { error };
      await expect(openWorkspace('/p')).resolves.toBe(code);
    }

    for (const [error, code] of [
      ['tooLong', 'tooLong'],
      ['exists', 'exists'],
      ['system', 'system'],
      ['File exists', 'missing'],
    ]) {
      answers.create_workspace = { error };
      await expect(createWorkspace('n', true)).resolves.toBe(code);
    }
    expect(calls.at(-1)).toEqual(['create_workspace', { name: 'n', inPicked: true }]);

    for (const [error, code] of [
      ['same', 'same'],
      ['notEmpty', 'notEmpty'],
      ['notPicked', 'failed'],
      ['Read-only file system', 'failed'],
    ]) {
      answers.relocate_vault = { error };
      await expect(relocateVault()).resolves.toBe(code);
    }
    // An answer at all means the program did not restart.
    answers.relocate_vault = null;
    await expect(relocateVault()).resolves.toBe('failed');
  });

  it('passes records through and wraps the picked folder', async () => {
    answers.open_picked_workspace = status;
    await expect(openPickedWorkspace()).resolves.toEqual(status);
    answers.pick_workspace_folder = '/home/u/Picked';
    await expect(pickWorkspaceFolder()).resolves.toEqual({ path: '/home/u/Picked' });
    answers.pick_workspace_folder = null;
    await expect(pickWorkspaceFolder()).resolves.toBeNull();
    answers.open_vault_folder = { error: 'noWorkspace' };
    await expect(showVaultFolder('workspace')).rejects.toBe('noWorkspace');
  });

  it('asks for the status once per page load', async () => {
    answers.vault_status = status;
    const [a, b] = await Promise.all([cachedVaultStatus(), cachedVaultStatus()]);
    expect(a).toBe(b);
    await cachedVaultStatus();
    expect(calls.filter(([name]) => name === 'vault_status')).toHaveLength(1);
  });

  it('joins paths to a root', () => {
    expect(joinVaultPath('/v/Wiki', 't_0001', 'n_1.md')).toBe('/v/Wiki/t_0001/n_1.md');
    expect(joinVaultPath('/v/Wiki//', 'a')).toBe('/v/Wiki/a');
    expect(joinVaultPath('/', 'a')).toBe('/a');
    expect(joinVaultPath('/v/back\\slash', 'a')).toBe('/v/back\\slash/a');
    expect(joinVaultPath('C:\\Users\\u\\Wiki\\', 'a', 'b.md')).toBe('C:\\Users\\u\\Wiki\\a\\b.md');
  });
});
