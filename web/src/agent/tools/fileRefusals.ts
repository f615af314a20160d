// What the workspace file tools share: the path an agent names, turned into a
// workspace path and checked before any command sees it, and the refusals that
// tell the agent where to look next.
import type { ToolResult } from '../catalogue';
import type { ToolArgs } from './args';
import type { ToolEnv } from './env';
import type { FileEnv } from './fileEnv';
import { localResult } from './results';
import { workspacePath } from './workspacePath';

export const NO_WORKSPACE_TEXT =
  "No workspace is open in Zemro's Files view on this computer, so there are no files to look in. The user's wiki is still there: use zemro_search_wiki.";

export const NO_PATH_TEXT = "Give the file's `path`, from zemro_search_files.";

/** How many near paths a miss offers. */
export const NEAR_LIMIT = 5;

/**
 * A path that can only lie outside the workspace: absolute once the workspace's
 * own folder is taken off, or climbing out with "..". Such a path is never
 * handed to a command; it reads as a missing file.
 */
export function leavesWorkspace(path: string): boolean {
  if (/^([a-zA-Z]:|[\\/])/.test(path)) return true;
  return path.split(/[\\/]/).some((segment) => segment === '..');
}

export interface NamedPath {
  /** The workspace path; "" when the argument was no path. */
  path: string;
  outside: boolean;
}

/** The `path` argument as a workspace path of the open workspace. */
export async function namedPath(args: ToolArgs, files: FileEnv): Promise<NamedPath> {
  const folder = await files.workspace().catch(() => null);
  const path = workspacePath(args.path, folder);
  return { path, outside: path !== '' && leavesWorkspace(path) };
}

/** Up to five workspace paths whose contents match the file's name without folder and extension; none on a failure. */
export async function nearPaths(path: string, files: FileEnv): Promise<string[]> {
  const name = path.slice(path.search(/[^\\/]*$/)).replace(/\.[^.]*$/, '').trim();
  if (name === '') return [];
  try {
    return (await files.search([name], NEAR_LIMIT)).map((hit) => hit.path).slice(0, NEAR_LIMIT);
  } catch {
    return [];
  }
}

export const isPageId = (path: string, env: ToolEnv): boolean => env.store.getState().nodes.some((node) => node.id === path);

/** A wiki page's id given where a file's path belongs. */
export function pageIdRefusal(path: string, facts: Record<string, unknown>): ToolResult {
  return localResult(
    `"${path}" is a wiki page's id, not a file. To show the page, call zemro_open_page with that id; to read it, zemro_read_page.`,
    { ...facts, page_id: path },
    true,
  );
}

export const noWorkspaceRefusal = (facts: Record<string, unknown> = { found: false }): ToolResult =>
  localResult(NO_WORKSPACE_TEXT, facts, true);

/** The answer for a file the workspace does not have, with the paths it may have meant. */
export async function notFoundRefusal(path: string, files: FileEnv): Promise<ToolResult> {
  const near = await nearPaths(path, files);
  const closest = near.length > 0 ? ` Closest: ${near.join(', ')}.` : '';
  return localResult(`No file "${path}" in the workspace.${closest} zemro_search_files finds files by what is in them.`, { found: false, path, near }, true);
}

/** The page-id answer when a page has that id, else the not-found answer. */
export async function missingFileRefusal(path: string, env: ToolEnv, files: FileEnv): Promise<ToolResult> {
  return isPageId(path, env) ? pageIdRefusal(path, { found: false }) : notFoundRefusal(path, files);
}
