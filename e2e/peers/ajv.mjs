// ajv as the end-to-end tests use it: the draft 2020-12 validator that checks
// the schemas the program advertises for its tools.
export { Ajv2020 } from 'ajv/dist/2020.js';
