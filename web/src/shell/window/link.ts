// What the window services need of their window and of the host, in one record,
// so that tests can run several windows over one fake bus.
import { emit, listen } from '../../desktop/events';
import { invoke } from '../../desktop/ipc';
import { currentWindowLabel, flushRepositoryWrites } from '../windows';
import { windowWrites, type WriteRegistry } from './pendingWrites';

export interface WindowLink {
  label(): string;
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  /** To every window of the program, this one included. */
  emit(event: string, payload?: unknown): Promise<void>;
  /** Resolves once listening, with the function that stops it. */
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>;
  writes: WriteRegistry;
  flushRepository(): Promise<void>;
  reload(): void;
}

export const hostWindowLink: WindowLink = {
  label: currentWindowLabel,
  invoke: (name, args) => invoke(name, args),
  emit,
  listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
  writes: windowWrites,
  flushRepository: flushRepositoryWrites,
  reload: () => location.reload(),
};

/** `flushAllWrites`, then the repository's flush; answers what the first answered. */
export async function flushEverythingIn(link: WindowLink): Promise<boolean> {
  const saved = await link.writes.flushAllWrites();
  await link.flushRepository();
  return saved;
}
