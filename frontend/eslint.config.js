import js from '@eslint/js';
import { defineConfig, globalIgnores } from 'eslint/config';
import importPlugin from 'eslint-plugin-import';
import jsxA11y from 'eslint-plugin-jsx-a11y';
import reactHooks from 'eslint-plugin-react-hooks';
import testingLibrary from 'eslint-plugin-testing-library';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const FEATURES = ['login', 'sidebar', 'fields'];
const TESTS = ['src/**/*.test.ts', 'src/**/*.test.tsx'];

// Imports go one way: app → features → components and hooks → lib, and no feature imports another.
// What two features both need belongs in components/, hooks/ or lib/.
const LAYER_ZONES = [
  ...FEATURES.map((feature) => ({
    target: `./src/features/${feature}`,
    from: './src/features',
    except: [`./${feature}`],
    message: 'A feature never imports another feature.',
  })),
  { target: './src/features', from: './src/app', message: 'Features never import the page root.' },
  {
    target: ['./src/components', './src/hooks', './src/lib'],
    from: ['./src/app', './src/features'],
    message: 'components/, hooks/ and lib/ never import the page root or a feature.',
  },
  { target: './src/hooks', from: './src/components', message: 'Hooks never import components.' },
  { target: './src/lib', from: ['./src/components', './src/hooks'], message: 'lib/ imports no React code of ours.' },
];

// The fake backend and render helpers are for the tests only.
const TEST_SUPPORT_ZONE = { target: './src', from: './src/testing', message: 'Only tests import testing/.' };

export default defineConfig([
  globalIgnores(['dist/', 'node_modules/']),
  {
    files: ['**/*.{js,ts,tsx}'],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    extends: [reactHooks.configs.flat.recommended, jsxA11y.flatConfigs.recommended],
    plugins: { import: importPlugin },
    settings: {
      'import/resolver': { node: { extensions: ['.ts', '.tsx'] } },
      // The rules that follow imports into other modules (import/no-cycle) read them with the
      // TypeScript parser; with the default one they could not read a module, and saw no import.
      'import/extensions': ['.ts', '.tsx'],
      'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
    },
    rules: {
      // Every relative import must resolve, or the boundary rule below would pass it unseen. Packages
      // are left to the type check, which reads their export maps, and so are Vite's ?raw and
      // ?inline imports.
      'import/no-unresolved': ['error', { ignore: ['^[^.]', '\\?(raw|inline)$'] }],
      'import/no-restricted-paths': ['error', { zones: LAYER_ZONES }],
      // The boundaries above keep layers apart; within a layer or a feature, no two modules import
      // each other either, by any way round.
      'import/no-cycle': 'error',
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: [...TESTS, 'src/testing/**'],
    rules: {
      'import/no-restricted-paths': ['error', { zones: [...LAYER_ZONES, TEST_SUPPORT_ZONE] }],
    },
  },
  {
    files: TESTS,
    extends: [testingLibrary.configs['flat/react']],
    rules: {
      // Besides what a user finds by role and text, the tests pin the markup that the style sheet
      // and the end-to-end tests select by class: cards, icons, menus and the order of elements.
      'testing-library/no-node-access': 'off',
    },
  },
]);
