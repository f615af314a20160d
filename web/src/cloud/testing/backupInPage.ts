// For end-to-end tests: the store over the program's desktop repository with
// the export download and the safety copies, built into a script the test
// injects into the program's page.
export { createAppStore } from '../../store/appStore';
export { DesktopRepository } from '../../store/desktop/repository';
export { offerDownload } from '../exportFile';
export { listSafetyCopies, saveSafetyCopy, SAFETY_COPY_DATABASE } from '../safetyCopies';
