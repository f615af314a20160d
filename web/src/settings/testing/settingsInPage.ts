// For end-to-end tests: the store over the program's desktop repository and
// the contents order, built into a script the test injects into the page.
export { createAppStore } from '../../store/appStore';
export { DesktopRepository } from '../../store/desktop/repository';
export { volumeContentsOrder } from '../../model/chapterTree';
