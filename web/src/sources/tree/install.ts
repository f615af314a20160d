// Puts the file tree into the sources view's file panel.
import { registerSourcesSlot } from '../slots';
import { FileTree } from './FileTree';

export function installFileTree(): void {
  registerSourcesSlot('tree', FileTree);
}
