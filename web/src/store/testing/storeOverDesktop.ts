// For end-to-end tests: a store of their own over the program's desktop
// repository, built into a script the test injects into the program's page.
export { createAppStore } from '../appStore';
export { DesktopRepository } from '../desktop/repository';
