// Links in the agent's replies. Absolute file paths are kept as links before
// rendering; a click on a link that is not a web or mail address opens the
// file it names, and only when that file lies inside the workspace after
// "%" decoding and resolving "." and "..".
import { workspaceRelative } from '../agentStore';

const WINDOWS_LINK = /(^|[^!])\[([^\]\n]*)\]\(\s*(?:file:\/\/\/?)?([a-zA-Z]:[\\/])/g;
const FILE_URL_LINK = /(^|[^!])\[([^\]\n]*)\]\(\s*file:\/\/(?=\/)/g;

/** Markdown with links to absolute file paths turned into "/"-led paths that stay links. */
export function keepPathLinks(markdown: string): string {
  return markdown.replace(WINDOWS_LINK, (_m, before: string, label: string, drive: string) => `${before}[${label}](/${drive}`).replace(FILE_URL_LINK, (_m, before: string, label: string) => `${before}[${label}](`);
}

/** Whether the browser's normal link handling applies. */
export const isWebLink = (href: string): boolean => /^(https?|mailto):/i.test(href.trim());

/** The workspace path a clicked reply link names, or null ("#" anchors, outside paths, web links). */
export function replyLinkTarget(href: string, workspace: string | null): string | null {
  let path = href.trim();
  if (!workspace || path === '' || path.startsWith('#') || isWebLink(path)) return null;
  path = path.replace(/^file:\/\/(localhost)?/i, '').replace(/[?#].*$/, '');
  try {
    path = decodeURIComponent(path);
  } catch {
    return null;
  }
  if (/^\/[a-zA-Z]:[\\/]/.test(path)) path = path.slice(1);
  if (/^[a-z][a-z0-9+.-]*:(?![\\/])/i.test(path) && !/^[a-zA-Z]:[\\/]/.test(path)) return null;
  const relative = workspaceRelative(workspace, path);
  return relative === null || relative === '' ? null : relative;
}
