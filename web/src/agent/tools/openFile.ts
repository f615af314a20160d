// zemro_open_file: shows a workspace file in the Files view of the window the
// agent's conversation is in. The file must be there first; a page id or a
// near miss answers with what the agent may have meant.
import type { ToolContext, ToolResult } from '../catalogue';
import type { ToolArgs } from './args';
import type { ToolEnv } from './env';
import { pageFileEnv, type FileEnv } from './fileEnv';
import { isPageId, namedPath, nearPaths, NO_PATH_TEXT, pageIdRefusal } from './fileRefusals';
import { localResult } from './results';

/**
 * Listed in its folder under exactly this path, and no folder; and resolved as
 * the reads resolve it, so that a link leading out of the workspace is as
 * missing here as zemro_read_file finds it.
 */
async function fileExists(path: string, files: FileEnv): Promise<boolean> {
  const dir = path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '';
  try {
    if (!(await files.list(dir)).some((entry) => entry.path === path && !entry.isDir)) return false;
    await files.stamp(path);
    return true;
  } catch {
    return false;
  }
}

export async function openFile(args: ToolArgs, context: ToolContext, env: ToolEnv, files: FileEnv = pageFileEnv): Promise<ToolResult> {
  const { path, outside } = await namedPath(args, files);
  if (path === '') return localResult(NO_PATH_TEXT, { opened: false }, true);
  if (outside || !(await fileExists(path, files))) {
    if (isPageId(path, env)) return pageIdRefusal(path, { opened: false });
    const near = await nearPaths(path, files);
    const closest = near.length > 0 ? ` Closest: ${near.join(', ')}. Ask the user which one they mean.` : '';
    return localResult(`No file "${path}" in the workspace, so nothing was opened.${closest}`, { opened: false, path, near }, true);
  }
  const shown = await files.showFile(context.window, path);
  if (shown.opened) return localResult(`Opened ${path} in Zemro's Files view; the user is looking at it now.`, { opened: true, path });
  const facts: Record<string, unknown> = { opened: false, path };
  if (shown.busy) facts.busy = true;
  return localResult(`Nothing was opened. ${shown.why}`, facts, true);
}
