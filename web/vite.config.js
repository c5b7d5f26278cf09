import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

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
  },
})
