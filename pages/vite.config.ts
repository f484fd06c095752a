import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The shell embeds exactly index.html and the hashed assets of dist, so the
// build must emit nothing else: no public folder, no source maps, one script
// and one style sheet, both named index-<hash>, and the highlighting
// worker's own script, which the page script starts by its asset path.
export default defineConfig({
  plugins: [react()],
  base: '/',
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // The pages have no dynamic imports; the preload polyfill would be dead code.
    modulePreload: { polyfill: false },
    // Small files must stay separate assets rather than data URLs.
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
});
