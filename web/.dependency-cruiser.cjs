// Import direction of the front end: model at the bottom, the store above it,
// and the store's slices never reaching up into the screens. Type-only imports
// vanish in the babel pass, so a rule sees only what runs.
module.exports = {
  forbidden: [
    {
      name: 'no-circle-in-store-or-model',
      comment: 'An import circle in the store or the model: move what both sides need down.',
      severity: 'error',
      from: { path: '^src/(store|model)/' },
      to: { circular: true, viaOnly: { path: '^src/(store|model)/' } },
    },
    {
      name: 'model-imports-only-model',
      comment: 'The model is the bottom layer: it imports nothing above it.',
      severity: 'error',
      from: { path: '^src/model/' },
      to: { path: '^src/', pathNot: '^src/model/' },
    },
    {
      name: 'slices-stay-below-the-screens',
      comment: 'A store slice reaches no feature area; the bridge interface is the one way out.',
      severity: 'error',
      from: { path: '^src/store/slices/' },
      to: { path: '^src/(wiki|ingest|review|shell)/', pathNot: '^src/shell/bridge\\.ts$' },
    },
    {
      name: 'slices-reach-slices-through-the-store',
      comment: 'A slice calls another slice through ctx.get(); it imports only the shared slice modules.',
      severity: 'error',
      from: { path: '^src/store/slices/' },
      to: {
        path: '^src/store/slices/',
        pathNot: '^src/store/slices/(context|helpers|nodeFlags|errors|types|inboxGateway|changesetOps)\\.ts$',
      },
    },
  ],
  options: {
    babelConfig: { fileName: '.dependency-cruiser.babel.json' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] },
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '(^|/)node_modules/|\\.test\\.tsx?$|(^|/)testing/' },
  },
};
