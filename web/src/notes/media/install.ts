// Puts the media tab into the sources view.
import { registerSourcesSlot } from '../../sources/slots';
import { MediaTab } from './MediaTab';

export function installMediaTabs(): void {
  registerSourcesSlot('media', MediaTab);
}
