// The rules the page's sources keep: ESLint's own recommended set, written out, and Vue's
// recommended set without the rules on how a template is laid out across lines.
import vue from 'eslint-plugin-vue'

// What the page uses of the web view's globals, and of Node's in the page's tests.
const browser = [
  'atob', 'btoa', 'clearInterval', 'clearTimeout', 'console', 'CSS', 'CustomEvent', 'document',
  'Element', 'Event', 'getComputedStyle', 'localStorage', 'MouseEvent', 'navigator',
  'MessageChannel', 'OffscreenCanvas', 'performance', 'queueMicrotask', 'ReadableStream', 'requestAnimationFrame',
  'ResizeObserver', 'Response', 'self', 'setInterval', 'setTimeout', 'structuredClone',
  'TextDecoder', 'TextEncoder', 'window',
]
const node = ['Buffer', 'process']
const globals = (names) => Object.fromEntries(names.map((name) => [name, 'readonly']))

const recommended = [
  'constructor-super', 'for-direction', 'getter-return', 'no-async-promise-executor',
  'no-case-declarations', 'no-class-assign', 'no-compare-neg-zero', 'no-cond-assign',
  'no-const-assign', 'no-constant-binary-expression', 'no-constant-condition', 'no-control-regex',
  'no-debugger', 'no-delete-var', 'no-dupe-args', 'no-dupe-class-members', 'no-dupe-else-if',
  'no-dupe-keys', 'no-duplicate-case', 'no-empty-character-class', 'no-empty-pattern',
  'no-empty-static-block', 'no-ex-assign', 'no-extra-boolean-cast', 'no-fallthrough',
  'no-func-assign', 'no-global-assign', 'no-import-assign', 'no-invalid-regexp',
  'no-irregular-whitespace', 'no-loss-of-precision', 'no-misleading-character-class',
  'no-new-native-nonconstructor', 'no-nonoctal-decimal-escape', 'no-obj-calls', 'no-octal',
  'no-prototype-builtins', 'no-redeclare', 'no-regex-spaces', 'no-self-assign', 'no-setter-return',
  'no-shadow-restricted-names', 'no-sparse-arrays', 'no-this-before-super', 'no-unassigned-vars',
  'no-undef', 'no-unexpected-multiline', 'no-unreachable', 'no-unsafe-finally',
  'no-unsafe-negation', 'no-unsafe-optional-chaining', 'no-unused-labels',
  'no-unused-private-class-members', 'no-unused-vars', 'no-useless-assignment',
  'no-useless-backreference', 'no-useless-catch', 'no-useless-escape', 'no-with',
  'preserve-caught-error', 'require-yield', 'use-isnan', 'valid-typeof',
]

export default [
  ...vue.configs['flat/recommended'],
  {
    files: ['src/**/*.{js,vue}'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: globals(browser) },
    rules: {
      ...Object.fromEntries(recommended.map((rule) => [rule, 'error'])),
      // A failed best-effort step is passed over with an empty catch.
      'no-empty': ['error', { allowEmptyCatch: true }],
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      'vue/html-self-closing': 'off',
      'vue/multi-word-component-names': 'off',
    },
  },
  {
    files: ['src/**/*.test.js', 'src/ui/testing/**'],
    languageOptions: { globals: globals(node) },
  },
]
