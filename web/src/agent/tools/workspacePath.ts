// Turning a path an agent gives into a path of the open workspace. Agents
// often pass the absolute path they see on disk; the file, drawing and figure
// tools want the path below the workspace folder with "/" separators.

/** Windows compares paths without letter case; elsewhere case is part of the name. */
export const PATHS_IGNORE_CASE = typeof navigator !== 'undefined' && /windows/i.test(navigator.userAgent);

/**
 * The workspace path of a value: "" for a non-string or blank value; the value
 * as it came with no workspace open or when it lies outside the folder (the
 * workspace commands refuse those); else the rest after the folder and "/".
 */
export function workspacePath(value: unknown, folder: string | null | undefined, ignoreCase: boolean = PATHS_IGNORE_CASE): string {
  if (typeof value !== 'string' || value.trim() === '') return '';
  if (!folder) return value;
  const path = value.replace(/\\/g, '/');
  const prefix = `${folder.replace(/\\/g, '/').replace(/\/+$/, '')}/`;
  const fold = (text: string) => (ignoreCase ? text.toLowerCase() : text);
  return fold(path).startsWith(fold(prefix)) ? path.slice(prefix.length) : value;
}
