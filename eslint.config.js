// ESLint's flat config, for `npx eslint .` (CI runs it): the page (web/), its
// browser tests and the benchmark's node visitors. ESLint's recommended rules
// and no rule of layout: the files keep the layout they have, and a style
// tool beside it would be a second opinion to keep in step with this one.
// The page's modules run in a browser window or its poll worker; the tests
// and the benchmark run in node, with callbacks that run in the page.
import js from '@eslint/js';
import globals from 'globals';

// The modules the poll worker runs: pollWorker.js and what it imports.
const workerModules = ['web/pollWorker.js', 'web/session.js', 'web/api.js', 'web/pollBody.js', 'web/liveStream.js'];

export default [
  { ignores: ['build*/', 'node_modules/', 'tmp/'] },
  js.configs.recommended,
  {
    // Beyond the recommended set, rules that catch a fault rather than a
    // taste: a loose comparison, a name hiding another (as -Wshadow does for
    // the C++), a callback of map or filter that returns nothing.
    rules: {
      eqeqeq: 'error',
      'no-var': 'error',
      'prefer-const': ['error', { destructuring: 'all' }],
      'no-shadow': 'error',
      'array-callback-return': 'error',
      'no-self-compare': 'error',
      'no-unmodified-loop-condition': 'error',
      'no-unreachable-loop': 'error',
      'no-template-curly-in-string': 'error',
    },
  },
  {
    files: ['web/**/*.js'],
    ignores: workerModules,
    languageOptions: { globals: { ...globals.browser, ...globals.worker } },
  },
  {
    // The modules the poll worker runs (pollWorker.js and what it imports):
    // a worker has no window and no document, so these get a worker's
    // globals only, and a DOM call slipping into them fails the lint
    // rather than the worker at run time.
    files: workerModules,
    languageOptions: { globals: { ...globals.worker } },
  },
  {
    files: ['tests/browser/**/*.{js,mjs}', 'bench/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
