import { fileURLToPath } from 'node:url'
import { resolve } from 'node:path'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const webDir = fileURLToPath(new URL('.', import.meta.url))

// Every built file is named index-HASH so the embedded table reads /assets/index-*.js|css.
export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    target: 'safari15',
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.js'],
    // The page's tests hold it to the command table that the build wrote (scripts/test names it;
    // by default the dev build's).
    env: {
      HARBIX_WEB_DIR: webDir,
      HARBIX_COMMAND_TABLE: resolve(webDir, process.env.HARBIX_COMMAND_TABLE || '../build/dev/generated/command-table.json'),
    },
  },
})
