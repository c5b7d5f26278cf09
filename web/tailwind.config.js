// Utility rules only for the classes the page's sources name; no element reset, so elements keep
// the web view's own defaults wherever no rule sets them.
export default {
  content: ['./index.html', './src/**/*.{vue,js}', '!./src/**/*.test.js'],
  corePlugins: { preflight: false },
  theme: { extend: {} },
}
