import { defineConfig } from 'vite'

// Every built file is named index-HASH so the embedded table reads /assets/index-*.js|css.
export default defineConfig({
  base: '/',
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
  },
})
