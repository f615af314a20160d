// The workspace chooser's steps, each a switch through the guard that makes
// every window save first: a successful switch reloads the page, so these
// answer only refusals (a code with a text) or null (nothing changed).
import {
  createWorkspace,
  openPickedWorkspace,
  openWorkspace,
  pickWorkspaceFolder,
  type VaultStatus,
} from '../../desktop/vault';
import { switchWorkspace } from '../../shell/window/workspaceSwitch';

export const MAX_DATE_SUFFIX = 99;

/** Today's local date, "YYYY-MM-DD". */
export function localDate(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** The folder a new workspace gets: the location without trailing separators, "\" when it holds one, then the name. */
export function joinLocation(location: string, name: string): string {
  const separator = location.includes('\\') ? '\\' : '/';
  return `${location.replace(/[\\/]+$/, '')}${separator}${name}`;
}

type Answer = VaultStatus | string | null;

async function guarded(action: () => Promise<Answer>): Promise<string | null> {
  try {
    const answer = await switchWorkspace(action);
    return typeof answer === 'string' ? answer : null;
  } catch {
    return 'missing';
  }
}

/**
 * Creates a workspace. Without a typed name it takes the date, and when that
 * folder exists, the date with " (1)" up to " (99)".
 */
export function createNamed(typed: string, inPicked: boolean, today: string = localDate(), create = createWorkspace): Promise<string | null> {
  return guarded(async () => {
    const name = typed.trim();
    let answer: Answer = await create(name || today, inPicked);
    for (let n = 1; !name && answer === 'exists' && n <= MAX_DATE_SUFFIX; n++) answer = await create(`${today} (${n})`, inPicked);
    return answer;
  });
}

export const openRecent = (path: string): Promise<string | null> => guarded(() => openWorkspace(path));

/** The folder dialog, then the chosen folder as the workspace; a cancelled dialog changes nothing. */
export async function openFolder(): Promise<string | null> {
  const picked = await pickWorkspaceFolder().catch(() => 'missing' as const);
  if (picked === null) return null;
  if (typeof picked === 'string') return picked;
  return guarded(() => openPickedWorkspace());
}

/** Which texts a chooser answer has: a name refusal or a workspace problem. */
export function chooserMessageKey(code: string): string {
  return ['empty', 'tooLong', 'invalid', 'exists'].includes(code) ? `desktop.workspace.nameRefused.${code}` : `desktop.workspace.problem.${code}`;
}
