// Helpers of the inbox's end-to-end tests; they live in bundles.mjs and ui.mjs.
export { bundledRepository } from './bundles.mjs';
export { firstScreen } from './ui.mjs';
