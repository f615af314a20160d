// The desktop's clipboard, owned by xclip as another program would own it.
import { execFileSync, spawn } from 'node:child_process';
import { pathToFileURL } from 'node:url';

const clipboardAs = (app, type) => {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o', '-t', type], {
      env: app.env,
      stdio: ['ignore', 'pipe', 'ignore'],
    }).toString();
  } catch {
    return null;
  }
};

/**
 * Puts `text` of the given type on the clipboard, owned by xclip until another
 * owner takes it; resolves once the clipboard gives it back (xclip takes the
 * selection only after it went to the background).
 */
export async function putOnClipboard(app, text, type = 'UTF8_STRING') {
  const xclip = spawn('xclip', ['-selection', 'clipboard', '-t', type, '-i'], {
    env: app.env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  xclip.stdin.end(text);
  await new Promise((resolve) => xclip.on('exit', resolve));
  await app.waitFor(() => clipboardAs(app, type) === text, { what: `${type} on the clipboard` });
}

/** Copies files as a file manager does: their addresses as a "text/uri-list". */
export const copyFiles = (app, paths) =>
  putOnClipboard(app, paths.map((p) => pathToFileURL(p).href).join('\r\n') + '\r\n', 'text/uri-list');

/** Puts a file's bytes on the clipboard as `type` (an image as a screenshot tool would), owned by xclip. */
export async function putFileOnClipboard(app, file, type) {
  const xclip = spawn('xclip', ['-selection', 'clipboard', '-t', type, '-i', file], { env: app.env, stdio: 'ignore' });
  await new Promise((resolve) => xclip.on('exit', resolve));
  await app.waitFor(() => (clipboardAs(app, 'TARGETS') ?? '').split('\n').includes(type), { what: `${type} on the clipboard` });
}
