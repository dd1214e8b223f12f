import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';

export default [
  { ignores: ['dist/', 'node_modules/', 'public/'] },
  js.configs.recommended,
  ...svelte.configs.recommended,
  {
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      globals: {
        ...globals.browser,
        __ZANTREL_APP_VERSION__: 'readonly',
        __ZANTREL_ROLLBAR_ACCESS_TOKEN__: 'readonly',
        __ZANTREL_ROLLBAR_ENDPOINT__: 'readonly',
      },
    },
    rules: {
      // An unused argument often documents a callback's shape.
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
    },
  },
  {
    files: ['**/*.svelte.js'],
    languageOptions: { parser: svelte.parser },
  },
  {
    files: ['*.config.js', 'scripts/**/*.js', '**/*.test.js', 'src/test/**'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // Set up for every test file by src/test/setup.js.
    files: ['**/*.test.js'],
    languageOptions: { globals: { setSystemDark: 'readonly', resetSystemScheme: 'readonly' } },
  },
];
