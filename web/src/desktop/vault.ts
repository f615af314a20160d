// The vault and workspace-selection commands. Every caller in the front end goes
// through these functions; they turn the host's error texts into codes that the
// interface has texts for.
import { invoke } from './ipc';

/**
 * Carried by every status of a run in which desktop.json could not be used, so
 * the program started with the default folders. `kept` is where the unreadable
 * file was kept, or null when nothing could be kept (the path is no file) and
 * the defaults live in memory only.
 */
export interface VaultNotice {
  kind: 'configUnreadable';
  kept: string | null;
}

/** The front end's view of the vault. */
export interface VaultStatus {
  folder: string;
  wikiRoot: string;
  sourcesRoot: string;
  workspace: string | null;
  workspacePath: string | null;
  notice?: VaultNotice;
}

export interface RecentWorkspace {
  name: string;
  path: string;
  exists: boolean;
}

/** Why a workspace could not be opened (`desktop.workspace.problem.*`). */
export type WorkspaceProblem = 'unknown' | 'missing' | 'drive' | 'wiki' | 'system' | 'notPicked';
/** Why a typed name was refused (`desktop.workspace.nameRefused.*`). */
export type NameRefusal = 'empty' | 'tooLong' | 'invalid' | 'exists';
/** Why the vault did not move (`desktop.vault.moveRefused.*`). */
export type MoveRefusal = 'same' | 'nested' | 'notEmpty' | 'failed';
export type VaultFolder = 'wiki' | 'sources' | 'workspace';

const PROBLEMS: readonly string[] = ['unknown', 'missing', 'drive', 'wiki', 'system', 'notPicked'];
const NAME_REFUSALS: readonly string[] = ['empty', 'tooLong', 'exists', 'invalid'];
const MOVE_REFUSALS: readonly string[] = ['same', 'nested', 'notEmpty'];

/** A known problem code as it is; any other error (a system error text) reads as "missing". */
export function workspaceProblem(error: unknown): WorkspaceProblem {
  return typeof error === 'string' && PROBLEMS.includes(error) ? (error as WorkspaceProblem) : 'missing';
}

export function vaultStatus(): Promise<VaultStatus> {
  return invoke<VaultStatus>('vault_status');
}

let cachedStatus: Promise<VaultStatus> | null = null;

/** Asked once per page load; every caller gets the same answer. */
export function cachedVaultStatus(): Promise<VaultStatus> {
  cachedStatus ??= vaultStatus();
  return cachedStatus;
}

/** For tests: forget the answer of this page load. */
export function resetCachedVaultStatus(): void {
  cachedStatus = null;
}

export function recentWorkspaces(): Promise<RecentWorkspace[]> {
  return invoke<RecentWorkspace[]>('list_recent_workspaces');
}

export async function createWorkspace(
  name: string,
  inPicked: boolean,
): Promise<VaultStatus | NameRefusal | WorkspaceProblem> {
  try {
    return await invoke<VaultStatus>('create_workspace', { name, inPicked });
  } catch (error) {
    if (typeof error === 'string' && NAME_REFUSALS.includes(error)) return error as NameRefusal;
    return workspaceProblem(error);
  }
}

export async function openWorkspace(path: string): Promise<VaultStatus | WorkspaceProblem> {
  try {
    return await invoke<VaultStatus>('open_workspace', { path });
  } catch (error) {
    return workspaceProblem(error);
  }
}

/** The folder chosen in the system's dialog, or null when the dialog was cancelled. */
export async function pickWorkspaceFolder(): Promise<{ path: string } | null | WorkspaceProblem> {
  try {
    const path = await invoke<string | null>('pick_workspace_folder');
    return path === null ? null : { path };
  } catch (error) {
    return workspaceProblem(error);
  }
}

export async function openPickedWorkspace(): Promise<VaultStatus | WorkspaceProblem> {
  try {
    return await invoke<VaultStatus>('open_picked_workspace');
  } catch (error) {
    return workspaceProblem(error);
  }
}

export function pickWorkspaceLocation(): Promise<string | null> {
  return invoke<string | null>('pick_workspace_location');
}

export function forgetWorkspace(path: string): Promise<null> {
  return invoke<null>('forget_workspace', { path });
}

/** A preview of the vault at the chosen folder, or null when the dialog was cancelled. */
export function pickVaultFolder(): Promise<VaultStatus | null> {
  return invoke<VaultStatus | null>('pick_vault_folder');
}

/** On success the program restarts and this never settles; any answer means it did not. */
export async function relocateVault(): Promise<MoveRefusal> {
  try {
    await invoke('relocate_vault');
    return 'failed';
  } catch (error) {
    return typeof error === 'string' && MOVE_REFUSALS.includes(error) ? (error as MoveRefusal) : 'failed';
  }
}

export async function showVaultFolder(which: VaultFolder): Promise<void> {
  await invoke('open_vault_folder', { which });
}

/**
 * Joins path parts to a vault root. A root in Windows form (backslashes and no
 * slash) is joined with backslashes; every other root with slashes, since on
 * Linux a backslash is part of a file name.
 */
export function joinVaultPath(root: string, ...parts: string[]): string {
  const windows = root.includes('\\') && !root.includes('/');
  const separator = windows ? '\\' : '/';
  const trimmed = root.replace(windows ? /[\\/]+$/ : /\/+$/, '');
  return [trimmed, ...parts].join(separator);
}
