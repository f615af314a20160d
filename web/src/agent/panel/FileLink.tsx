// A workspace file named in the conversation: shown relative to the workspace
// (a path outside it by its name only); a click on one inside opens it in the
// sources view.
import { showInSources } from '../../desktop/openedFiles';
import { workspaceRelative } from '../agentStore';

/** How a path reads and what it opens: `open` is the workspace path, or null outside it. */
export function fileLinkTarget(path: string, workspace: string | null): { text: string; open: string | null } {
  const slashed = path.replace(/\\/g, '/');
  const absolute = /^([a-zA-Z]:)?\//.test(slashed);
  if (!absolute) return { text: slashed, open: workspace ? slashed : null };
  const relative = workspace ? workspaceRelative(workspace, path) : null;
  return relative ? { text: relative, open: relative } : { text: slashed.split('/').pop() ?? slashed, open: null };
}

export function FileLink({ path, workspace }: { path: string; workspace: string | null }) {
  const { text, open } = fileLinkTarget(path, workspace);
  if (!open) return <span className="za-file" title={path}>{text}</span>;
  return (
    <button type="button" className="za-file za-file-link" title={text} data-file-link={open} onClick={() => void showInSources(open)}>
      {text}
    </button>
  );
}
