// A note's links to "file:" addresses in its read view. A file of the open
// workspace opens in a tab, as a wiki link to it would; a file elsewhere
// (also one a link in the workspace leads out to), or one that is not there,
// is named in a message on the note instead. "file:" without a slash is
// relative to the note's folder. Such a click never leaves the page, so it
// never reloads the window.
import type { ReactNode } from 'react';

import { percentDecoded } from '../../model/values';
import { workspaceFileStamp } from '../../sources/commands';
import { fileKind } from '../../sources/fileKinds';
import { useSourcesStore } from '../../sources/sourcesStore';
import { notePathOf, resolveNoteLink } from '../noteLinks';
import type { LinkProblemState } from './LinkProblem';
import { openLinkedFile, type LinkedTabs } from './openWikiLink';

export type FileLinkTarget = { path: string } | { outside: string };

/** This machine's own files: "file:///…", "file:/…" or "file://localhost/…"; another host's share is never the workspace. */
const LOCAL_FILE = /^file:(?:\/\/(?:localhost)?)?(?=\/)/i;
/** A path without a root after "file:", as a relative link would be written. */
const RELATIVE_FILE = /^file:(?![\\/]|[a-z]:)/i;

const lastName = (text: string) => text.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? '';

/**
 * Where a "file:" address points: the workspace path of a file inside the
 * workspace folder (`workspace`, its absolute path) or, for a relative one,
 * beside the note at `notePath`; else the name of the file outside it.
 */
export function fileLinkTarget(href: string, notePath: string, workspace: string | null): FileLinkTarget {
  const address = href.split(/[?#]/, 1)[0];
  if (RELATIVE_FILE.test(address)) {
    const path = notePathOf(notePath, percentDecoded(address.slice('file:'.length)));
    if (path !== null) return { path };
  }
  const local = LOCAL_FILE.exec(address);
  if (local) {
    const absolute = `file://${address.slice(local[0].length)}`;
    const resolved = resolveNoteLink(notePath, absolute, workspace);
    if (resolved !== absolute) return { path: resolved };
  }
  return { outside: lastName(percentDecoded(address.replace(/^file:\/*/i, ''))) };
}

/** Whether a workspace path is a file there, leads out of the workspace through a link, or is missing. */
export type FilePlace = 'file' | 'outside' | 'missing';

/** What following a file link uses; tests pass their own. */
export interface FileLinkDeps {
  place(path: string): Promise<FilePlace>;
  sources: LinkedTabs;
}

const hostDeps: FileLinkDeps = {
  place: (path) => workspaceFileStamp(path).then(
    (): FilePlace => 'file',
    (error: unknown): FilePlace => (error === 'outside' ? 'outside' : 'missing'),
  ),
  sources: () => useSourcesStore.getState(),
};

/**
 * Opens the workspace file a link of the note at `from` names: another note in
 * the note's own tab, any other file in a new tab. Answers the problem to show,
 * or null when the file opened.
 */
export async function openFileLink(href: string, from: string, workspace: string | null, deps: FileLinkDeps = hostDeps): Promise<LinkProblemState | null> {
  const target = fileLinkTarget(href, from, workspace);
  if ('outside' in target) return { code: 'outside', name: target.outside };
  const place = await deps.place(target.path);
  if (place === 'outside') return { code: 'outside', name: lastName(target.path) };
  if (place === 'missing') return { code: 'fileMissing', name: lastName(target.path) };
  openLinkedFile(deps.sources, target.path, from, fileKind(target.path) !== 'note');
  return null;
}

/** The renderer the read view of the note at `from` takes for its "file:" links; `report` shows a problem. */
export function fileLinkAnchors(from: string, workspace: string | null, report: (problem: LinkProblemState) => void): (href: string, children: ReactNode) => ReactNode {
  const follow = (href: string) =>
    void openFileLink(href, from, workspace).then(
      (problem) => problem && report(problem),
      (error: unknown) => console.warn('[links] file link not followed', error),
    );
  const render = (href: string, children: ReactNode) => (
    <a
      href={href}
      data-file-link=""
      onClick={(e) => {
        e.preventDefault();
        // The second click of a double click opens nothing more.
        if (e.button !== 0 || e.detail > 1) return;
        follow(href);
      }}
    >
      {children}
    </a>
  );
  return render;
}
