// The host's opener: addresses go to the system's default handler. Only
// "http://", "https://", "mailto:" and "tel:" addresses are accepted.
import { invoke } from './ipc';

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}

// Shows the item selected in its folder in the file manager.
export async function revealItemInDir(path: string): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { path });
}
